/*
 * Stores small files in one folder that only an elevated process may change, and decides whether
 * what is found there may be believed. Reads, writes and removals go through _hold, which opens
 * the parent and steps into the folder; read and write then have _judge check the rights on that
 * same handle. A read reports distrust beside the bytes, while a write moves a failing folder
 * aside and makes a new one. The const methods share mutable state: moveAside may change _path, so
 * a path obtained before a write can be out of date after it.
 */
#include "services/engine/network/RestoreJournalFolder.h"

#include "base/SafeFolder.h"
#include "logging/StartupLog.h"
#include "services/engine/network/RestoreJournalRunMarks.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {
constexpr SafeFolder::Rights rights = SafeFolder::Rights::elevatedOnly;
// Read by everyone, changed by an elevated process alone, as the folder.
constexpr QFileDevice::Permissions filePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The suffix holds letters and digits only, which is what lets a fresh name pass the pattern in
// freshPlaces. The system generator makes it unpredictable to other programs.
QString randomSuffix(int length = 6)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString suffix;
    for (int i = 0; i < length; ++i)
        suffix += alphabet.at(int(QRandomGenerator::system()->bounded(alphabet.size())));
    return suffix;
}

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}
} // namespace

// Members are initialised in the order they are declared, so _path is copied before path is moved
// into _firstPath. Swapping the two declarations would copy from a moved-from string.
RestoreJournalFolder::RestoreJournalFolder(QString path, Log log) : _path(path), _firstPath(std::move(path)), _log(std::move(log)) {}

QString RestoreJournalFolder::filePath(const QString& name) const
{
    return _path + QLatin1Char('/') + name;
}

std::unique_ptr<SafeFolder> RestoreJournalFolder::_hold(bool create, QString* error, bool* refused) const
{
    SafeFolder::Opened parent =
        SafeFolder::open(SafeFolder::folderOf(_path), create ? SafeFolder::Missing::create : SafeFolder::Missing::refuse);
    if (!parent.folder) {
        // When only looking, a missing parent leaves error empty, which callers read as "no
        // folder". When creating, the parent should have been made, so the same result is an
        // error.
        if (!parent.missing || create)
            fail(error, parent.error);
        if (refused)
            *refused = false;
        return nullptr;
    }
    const QString name = SafeFolder::nameOf(_path);
    if (create && parent.folder->inspect(name).kind == SafeFolder::Kind::missing) {
        QString why;
        // Another start making it at the same moment is judged below like any other.
        if (!parent.folder->createFolder(name, rights, &why) && parent.folder->inspect(name).kind == SafeFolder::Kind::missing) {
            fail(error, why);
            return nullptr;
        }
    }
    std::unique_ptr<SafeFolder> held = std::move(parent.folder);
    bool isOther = false;
    QString why;
    if (!held->enter(name, SafeFolder::Missing::refuse, &why, &isOther)) {
        if (refused)
            *refused = isOther;
        // A folder that is simply not there, or vanished since the parent was opened, leaves error
        // empty; anything else that stopped the entry is reported.
        if (isOther || held->inspect(name).kind != SafeFolder::Kind::missing)
            fail(error, why);
        return nullptr;
    }
    return held;
}

// Gives the reason for distrust, or nothing when the rights are right. An empty name judges the
// folder alone, as write does, and a name with no file behind it passes.
std::optional<QString> RestoreJournalFolder::_judge(const SafeFolder& folder, const QString& name) const
{
    QString why;
    if (!folder.hasRights(rights, &why))
        return why;
    if (!name.isEmpty() && folder.inspect(name).kind != SafeFolder::Kind::missing && !folder.entryHasRights(name, rights, &why))
        return why;
    return std::nullopt;
}

RestoreJournalFolder::Read RestoreJournalFolder::read(const QString& name, qint64 maxBytes) const
{
    Read read;
    QString error;
    const std::unique_ptr<SafeFolder> folder = _hold(false, &error);
    if (!folder) {
        // Something else at the folder's name (a link, a file) is nobody's orders either.
        read.trusted = error.isEmpty();
        read.problem = error;
        return read;
    }
    // Distrust does not end the read: bytes may be filled while trusted is false, so a caller has
    // to look at trusted before it acts on them.
    if (const std::optional<QString> problem = _judge(*folder, name)) {
        read.trusted = false;
        read.problem = *problem;
    }
    const SafeFolder::Entry entry = folder->inspect(name);
    if (entry.kind == SafeFolder::Kind::missing)
        return read;
    // A failed judgement outranks a read error: problem keeps the reason for distrust if there is
    // one, and failed still tells that the file was not read.
    const auto failed = [&read](const QString& why) {
        read.failed = true;
        if (read.trusted)
            read.problem = why;
        return read;
    };
    // Judged and read on one handle, opened without waiting: a FIFO put at the name never blocks.
    SafeFolder::Read content = folder->readFile(name, maxBytes);
    if (content.refused)
        return failed(QStringLiteral("it is not a plain file"));
    if (content.tooLarge)
        return failed(QStringLiteral("the file is too large"));
    // A file that disappeared between the inspect above and this read counts as no file, not as a
    // failure.
    if (content.missing)
        return read;
    if (!content.bytes)
        return failed(content.error);
    read.bytes = std::move(content.bytes);
    return read;
}

bool RestoreJournalFolder::write(const QString& name, const QByteArray& bytes, QString* error) const
{
    QString why;
    bool refused = false;
    std::unique_ptr<SafeFolder> folder = _hold(true, &why, &refused);
    // The file at name is replaced whatever its rights: the folder alone decides.
    std::optional<QString> problem = folder ? _judge(*folder, {}) : std::nullopt;
    // Each failed name is moved aside or left for the next fresh one, so this ends.
    for (int attempt = 0; (refused || problem) && attempt <= freshNames; ++attempt) {
        // Our own handle is released first, because moveAside is about to rename the folder it
        // holds.
        folder.reset();
        // A held folder that failed the judgement has its reason in problem; when something else
        // stood at the name there is no folder to judge, and the reason is in why. With freshNames
        // at 3 the loop makes at most four passes: three can move on to a fresh name, and a fourth
        // that cannot rename fails here.
        if (!moveAside(problem.value_or(why)))
            return fail(error, QStringLiteral("cannot move aside ") + _path);
        // _hold sets refused only on some of its failures, so a value left from the last pass
        // would keep the loop going after a success.
        refused = false;
        folder = _hold(true, &why, &refused);
        problem = folder ? _judge(*folder, {}) : std::nullopt;
    }
    if (!folder)
        return fail(error, why);
    if (problem)
        return fail(error, QStringLiteral("the folder made afresh is not the client's alone: ") + *problem);
    // The bytes go to a new file beside the target, such as "name.Ab3xYz", so the target is not
    // touched until they are written in full.
    const QString temporary = name + QLatin1Char('.') + randomSuffix();
    if (!folder->writeNewFile(temporary, bytes, filePermissions, error, SafeFolder::NewFileOwner::foldersOwner))
        return false;
    if (!folder->replace(temporary, name, error)) {
        folder->remove(temporary);
        return false;
    }
    return true;
}

bool RestoreJournalFolder::remove(const QString& name, QString* error) const
{
    QString why;
    const std::unique_ptr<SafeFolder> folder = _hold(false, &why);
    // An empty reason means the folder is missing, so the file is gone too and this returns true.
    // The rights are not judged here, as removing takes nothing from the content.
    if (!folder)
        return why.isEmpty() || fail(error, why);
    if (folder->inspect(name).kind == SafeFolder::Kind::missing)
        return true;
    return folder->remove(name, error);
}

bool RestoreJournalFolder::moveAside(const QString& why, bool moveOn) const
{
    const SafeFolder::Opened parent = SafeFolder::open(SafeFolder::folderOf(_path), SafeFolder::Missing::refuse);
    if (!parent.folder)
        return parent.missing;
    const QString name = SafeFolder::nameOf(_path);
    if (parent.folder->inspect(name).kind == SafeFolder::Kind::missing)
        return true;
    // The hyphen in the infix keeps a leftover out of freshPlaces, whose pattern takes letters and
    // digits only.
    const QString leftover = name + QLatin1String(leftoverInfix) + randomSuffix();
    QString error;
    const bool moved = parent.folder->rename(name, leftover, &error);
    // The message is built before _moveOn changes _path, so it names the folder that failed; the
    // part appended later names the new one.
    QString message =
        moved ? QStringLiteral("Restore journal folder %1 is not the client's alone (%2): not taken as orders, moved aside to %3")
                    .arg(_path, why, leftover)
              : QStringLiteral("Restore journal folder %1 is not the client's alone (%2) and could not be moved aside: %3")
                    .arg(_path, why, error);
    // A fresh name is used up only when the rename failed and the caller allows moving on.
    const bool movedOn = !moved && moveOn && _moveOn();
    if (movedOn)
        message += QStringLiteral("; the journal goes to %1 for this run").arg(_path);
    StartupLog::write(message);
    if (_log)
        _log(message);
    return moved || movedOn;
}

bool RestoreJournalFolder::_moveOn() const
{
    if (_freshNamesUsed == freshNames)
        return false;
    ++_freshNamesUsed;
    // Built from the first name, not the current one, so suffixes never pile up: a second move
    // gives "restore.<random>" again, and a name with two dots would not be recognised by
    // freshPlaces.
    _path = _firstPath + QLatin1Char('.') + randomSuffix(freshNameLength);
    // Kept before anything goes there, so the next start finds it whatever is planted beside it.
    QString error;
    if (!RestoreJournalRunMarks::keepPlace(SafeFolder::nameOf(_path), &error))
        StartupLog::write(QStringLiteral("Restore journal: the fresh name %1 is found only by listing: %2").arg(_path, error));
    return true;
}

QStringList RestoreJournalFolder::freshPlaces() const
{
    const QString parent = SafeFolder::folderOf(_firstPath);
    const QString first = SafeFolder::nameOf(_firstPath);
    static const QRegularExpression suffix(QStringLiteral("^[A-Za-z0-9]{1,%1}$").arg(freshNameLength));
    const auto isFreshName = [&](const QString& name) {
        return name.startsWith(first + QLatin1Char('.')) && suffix.match(name.mid(first.size() + 1)).hasMatch();
    };
    // Kept names are added without a look at the disk, so a returned place may no longer exist.
    QStringList places;
    // The names the machine store keeps first: no number planted beside them pushes them out.
    for (const QString& name : RestoreJournalRunMarks::keptPlaces())
        if (isFreshName(name) && parent + QLatin1Char('/') + name != _path)
            places << parent + QLatin1Char('/') + name;
    // The wildcard is wider than wanted and also finds leftovers, which isFreshName drops. Hidden
    // and system folders are asked for so that an attribute cannot hide a place.
    const QStringList names = QDir(parent).entryList({first + QStringLiteral(".*")},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    int listed = 0;
    for (const QString& name : names) {
        const QString path = parent + QLatin1Char('/') + name;
        if (!isFreshName(name) || path == _path || places.contains(path))
            continue;
        // Only places found by listing count towards the limit. With 64 allowed, the 65th is not
        // added; it causes the message and ends the loop.
        if (listed++ == maximumFreshPlaces) {
            const QString message = QStringLiteral("Restore journal: more than %1 folders named as fresh names of %2; "
                                                   "the rest are not looked at")
                                        .arg(maximumFreshPlaces)
                                        .arg(_firstPath);
            StartupLog::write(message);
            if (_log)
                _log(message);
            break;
        }
        places << path;
    }
    return places;
}

// A parent that cannot be opened and a removal that fails are both passed over in silence.
void RestoreJournalFolder::removeIfEmpty(const QString& path)
{
    const SafeFolder::Opened parent = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::refuse);
    if (parent.folder)
        parent.folder->removeFolder(SafeFolder::nameOf(path));
}
