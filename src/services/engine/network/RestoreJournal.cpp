#include "services/engine/network/RestoreJournal.h"

#include "logging/StartupLog.h"
#include "platform/AdministratorState.h"
#include "platform/SafeFileSystem.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/RestoreJournalFolder.h"

#include "storage/AtomicFile.h"

#include <QDir>

#include <utility>

namespace {
// Far above any real journal: a file this large is not ours.
constexpr qint64 maximumBytes = 1024 * 1024;
// What the log quotes of an entry that gives no orders.
constexpr qsizetype maximumQuotedEntry = 400;

QString quoted(const Json& entry)
{
    QString text = QString::fromStdString(entry.dump(-1, ' ', true, Json::error_handler_t::replace));
    if (text.size() > maximumQuotedEntry)
        text = text.left(maximumQuotedEntry) + QStringLiteral("...");
    return text;
}
} // namespace

RestoreJournal::RestoreJournal(QString filePath, Log log) : _filePath(std::move(filePath)), _log(std::move(log))
{
    if (!_log)
        _log = [](const QString&) {};
}

RestoreJournal RestoreJournal::elevatedOnly(QString filePath, QString formerPath, Log log)
{
    RestoreJournal journal(std::move(filePath), log);
    journal._folder = std::make_shared<const RestoreJournalFolder>(SafeFolder::folderOf(journal._filePath), journal._log);
    journal._formerPath = std::move(formerPath);
    return journal;
}

RestoreJournal RestoreJournal::ofClient(const QString& applicationSupportDir, bool elevated, Log log)
{
    const QString former = QDir(applicationSupportDir).filePath(QString::fromLatin1(fileName));
    if (!elevated) {
        RestoreJournal journal(former, std::move(log));
        journal._userWritable = true;
        return journal;
    }
    return elevatedOnly(filePathOfClient(applicationSupportDir, true), former, std::move(log));
}

RestoreJournal RestoreJournal::ofClient(const QString& applicationSupportDir, Log log)
{
    RestoreJournal journal = ofClient(applicationSupportDir, false, std::move(log));
    journal._unplacedClientDir = applicationSupportDir;
    journal._place();
    return journal;
}

void RestoreJournal::_place() const
{
    // The rights never change once judged: every copy places itself alike.
    if (_unplacedClientDir.isEmpty() || !AdministratorState::isSet())
        return;
    const RestoreJournal placed = ofClient(_unplacedClientDir, AdministratorState::hasAdministratorRights(), _log);
    _filePath = placed._filePath;
    _folder = placed._folder;
    _formerPath = placed._formerPath;
    _userWritable = placed._userWritable;
    _unplacedClientDir.clear();
}

QString RestoreJournal::filePath() const
{
    _place();
    // The folder may have moved on to a fresh name.
    return _folder ? _folder->filePath(SafeFolder::nameOf(_filePath)) : _filePath;
}

const RestoreJournalFolder* RestoreJournal::elevatedFolder() const
{
    _place();
    return _folder.get();
}

QString RestoreJournal::filePathOfClient(const QString& applicationSupportDir, bool elevated)
{
    const QDir folder(applicationSupportDir);
    if (!elevated)
        return folder.filePath(QString::fromLatin1(fileName));
    return QDir(folder.filePath(QString::fromLatin1(elevatedFolderName))).filePath(QString::fromLatin1(fileName));
}

RestoreJournal::Contents RestoreJournal::parse(const QByteArray& bytes)
{
    Contents contents;
    const std::optional<Json> document = JsonUtil::parse(bytes);
    const JsonUtil::FieldRead<qint64> fileVersion =
        document ? JsonUtil::readInteger(*document, "version") : JsonUtil::FieldRead<qint64>{};
    const Json* entries = document ? JsonUtil::find(*document, "entries") : nullptr;
    if (!document || !fileVersion.ok() || fileVersion.value != version || !entries || !entries->is_object()) {
        contents.readable = false;
        contents.problem = document ? QStringLiteral("the file has another layout") : QStringLiteral("the file is not complete JSON");
        return contents;
    }
    contents.entries = *entries;
    return contents;
}

RestoreJournal::Contents RestoreJournal::load() const
{
    _place();
    // The single-instance lock makes this process the journal's only writer; the first read
    // clears what a write killed before its rename left behind.
    if (!std::exchange(_leftoversRemoved, true))
        AtomicFile::removeLeftovers(_filePath);
    Contents contents;
    auto unreadable = [&contents](QString problem) {
        contents.readable = false;
        contents.problem = std::move(problem);
        return contents;
    };
    if (_folder) {
        const RestoreJournalFolder::Read read = _folder->read(SafeFolder::nameOf(_filePath), maximumBytes);
        contents.trusted = read.trusted;
        contents.problem = read.problem;
        if (read.failed)
            return unreadable(read.problem);
        if (!read.bytes)
            return contents;
        Contents parsed = parse(*read.bytes);
        parsed.trusted = read.trusted;
        if (!read.trusted)
            parsed.problem = read.problem;
        return parsed;
    }
    // Judged and read on one descriptor, opened without waiting (a FIFO at the name never blocks).
    const SafeFolder::Read read = SafeFolder::readFileAt(_filePath, maximumBytes);
    if (read.missing)
        return contents;
    if (read.tooLarge)
        return unreadable(QStringLiteral("the file is too large"));
    if (!read.bytes)
        return unreadable(read.error);
    return parse(*read.bytes);
}

std::optional<QString> RestoreJournal::_notABase(const Contents& contents) const
{
    if (!contents.trusted)
        return QStringLiteral("not the client's alone: ") + contents.problem;
    if (!contents.readable)
        return contents.problem;
    return std::nullopt;
}

bool RestoreJournal::store(const Json& entries, QString* error)
{
    _place();
    if (entries.empty()) {
        // Removed through the held folder: the journal lies where the user can write.
        QString why;
        if (_folder)
            return _folder->remove(SafeFolder::nameOf(_filePath), error);
        if (SafeFileSystem::inspect(_filePath).kind == SafeFileSystem::Kind::missing
            || SafeFileSystem::removeFile(_filePath, &why))
            return true;
        if (error)
            *error = QStringLiteral("could not remove ") + _filePath + QStringLiteral(": ") + why;
        return false;
    }
    Json document = Json::object();
    document["version"] = version;
    document["entries"] = entries;
    if (_folder)
        return _folder->write(SafeFolder::nameOf(_filePath), JsonUtil::dumpBytes(document, 2), error);
    return AtomicFile::write(_filePath, JsonUtil::dumpBytes(document, 2), error);
}

Json RestoreJournal::remembered() const
{
    return *_written;
}

void RestoreJournal::remember(const std::string& kind, const std::optional<Json>& entry)
{
    if (entry)
        (*_written)[kind] = *entry;
    else
        _written->erase(kind);
}

RestoreJournal RestoreJournal::withoutMemory() const
{
    RestoreJournal copy(*this);
    copy._written = std::make_shared<Json>(Json::object());
    return copy;
}

bool RestoreJournal::record(const QString& kind, const Json& entry, QString* error)
{
    Contents contents = load();
    if (const std::optional<QString> problem = _notABase(contents)) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(*problem));
        contents.entries = remembered();
    }
    const std::string key = JsonUtil::toStd(kind);
    contents.entries[key] = entry;
    if (!store(contents.entries, error))
        return false;
    remember(key, entry);
    return true;
}

bool RestoreJournal::update(const QString& kind, const std::function<std::optional<Json>(std::optional<Json>)>& change,
                            QString* error)
{
    Contents contents = load();
    const std::optional<QString> problem = _notABase(contents);
    const bool readable = !problem;
    if (problem) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(*problem));
        contents.entries = remembered();
    }
    const std::string key = JsonUtil::toStd(kind);
    std::optional<Json> current;
    if (const Json* found = JsonUtil::find(contents.entries, key))
        current = *found;
    const std::optional<Json> changed = change(current);
    // Unchanged in a readable file: nothing to write. Read from memory, the file still has to
    // be written back.
    if (changed == current && readable)
        return true;
    if (changed)
        contents.entries[key] = *changed;
    else
        contents.entries.erase(key);
    if (!readable && contents.entries.empty()) {
        remember(key, changed);
        return true; // nothing of this run to record: the unreadable file stays for the start-up's rule
    }
    if (!store(contents.entries, error))
        return false;
    remember(key, changed);
    return true;
}

bool RestoreJournal::clear(const QString& kind, QString* error)
{
    const std::string key = JsonUtil::toStd(kind);
    Contents contents = load();
    if (_notABase(contents)) {
        // What else this run recorded must survive the unreadable file.
        remember(key, std::nullopt);
        return remembered().empty() || recordAfresh(error);
    }
    if (!contents.entries.contains(key)) {
        remember(key, std::nullopt);
        return true;
    }
    contents.entries.erase(key);
    if (!store(contents.entries, error))
        return false;
    remember(key, std::nullopt);
    return true;
}

bool RestoreJournal::recordAfresh(QString* error, QStringList* restored)
{
    Contents contents = load();
    const std::optional<QString> notABase = _notABase(contents);
    if (notABase)
        contents.entries = Json::object();
    QStringList missing;
    for (const auto& [kind, entry] : _written->items())
        if (!contents.entries.contains(kind)) {
            contents.entries[kind] = entry;
            missing << QString::fromStdString(kind);
        }
    if (restored)
        *restored = missing;
    if (missing.isEmpty())
        return true;
    const QString why = notABase.value_or(QStringLiteral("entries gone"));
    if (!store(contents.entries, error))
        return false;
    _log(QStringLiteral("Restore journal lost (%1); recorded afresh what this run changed: %2")
             .arg(why, missing.join(QStringLiteral(", "))));
    return true;
}

std::optional<Json> RestoreJournal::entry(const QString& kind) const
{
    const Contents contents = load();
    if (!contents.trusted)
        return std::nullopt;
    const Json* found = JsonUtil::find(contents.entries, JsonUtil::toStd(kind));
    if (!found)
        return std::nullopt;
    return *found;
}

// A journal that is not the client's alone says no more than one that cannot be read.
bool RestoreJournal::isReadable() const
{
    return !_notABase(load());
}

std::optional<QString> RestoreJournal::unreadableProblem() const
{
    return _notABase(load());
}

bool RestoreJournal::_wroteItself(const std::string& kind, const Json& entry) const
{
    const Json* written = JsonUtil::find(*_written, kind);
    return written && *written == entry;
}

QCoro::Task<void> RestoreJournal::replay(QList<Kind> kinds)
{
    _place();
    // A copy serves after the waits, whoever owns this; it shares what this object wrote.
    RestoreJournal journal = *this;
    // The fresh names an earlier run moved on to first: what they hold is judged as the first
    // name's would be, and comes before any recovery without a journal.
    if (journal._folder && journal._folder->path() == journal._folder->firstPath())
        for (int fresh = 1; fresh <= RestoreJournalFolder::freshNames; ++fresh) {
            const QString folder = journal._folder->firstPath() + QLatin1Char('.') + QString::number(fresh);
            if (SafeFileSystem::inspect(folder).kind == SafeFileSystem::Kind::missing)
                continue;
            RestoreJournal earlier = elevatedOnly(QDir(folder).filePath(QString::fromLatin1(fileName)), {}, journal._log);
            co_await earlier.replay(kinds);
        }
    const auto untrusted = std::make_shared<Untrusted>();
    // A folder that cannot be moved aside leaves the journal to its next fresh name: that one
    // is replayed in turn.
    for (int place = 0; place <= RestoreJournalFolder::freshNames; ++place) {
        const QString before = journal.filePath();
        co_await journal._replayPlace(kinds, untrusted);
        if (journal.filePath() == before)
            break;
    }
    co_await journal._replayFormer(kinds, untrusted);
}

QCoro::Task<void> RestoreJournal::_replayPlace(QList<Kind> kinds, std::shared_ptr<Untrusted> done)
{
    RestoreJournal& journal = *this;
    const QString where = journal.filePath();
    const Contents contents = journal.load();
    if (!contents.trusted) {
        journal._log(QStringLiteral("Restore journal %1 is not the client's alone (%2): its entries are not taken as orders")
                         .arg(where, contents.problem));
        // Its ranges files are read by nobody: the folder goes after the replay.
        co_await journal._replayUntrusted(kinds, contents, where, done);
        journal._folder->moveAside(contents.problem);
    } else if (!contents.readable) {
        journal._log(QStringLiteral("Restore journal unreadable, ignored: %1").arg(contents.problem));
        for (const Kind& kind : kinds) {
            done->recovered << kind.name;
            if (kind.recoverUnrecorded)
                co_await kind.recoverUnrecorded();
        }
    } else {
        Contents foreign;
        for (const Kind& kind : kinds) {
            const std::string key = JsonUtil::toStd(kind.name);
            const Json* recorded = JsonUtil::find(contents.entries, key);
            if (!recorded)
                continue;
            const Json replayed = *recorded;
            if (journal._userWritable && !journal._wroteItself(key, replayed)) {
                foreign.entries[key] = replayed;
                continue;
            }
            if (!kind.replay || !co_await kind.replay(replayed))
                continue;
            // A change recorded while the replay ran is the current one: it stays.
            if (journal.entry(kind.name) != std::optional<Json>(replayed))
                continue;
            QString error;
            if (!journal.clear(kind.name, &error))
                journal._log(QStringLiteral("Restore journal: could not remove the replayed entry %1: %2").arg(kind.name, error));
        }
        if (!foreign.entries.empty()) {
            journal._log(QStringLiteral("Restore journal %1 lies where any program of the user can write it: the entries this "
                                        "run did not write are not taken as orders")
                             .arg(where));
            co_await journal._replayUntrusted(kinds, foreign, where, done);
            for (const auto& [key, entry] : foreign.entries.items())
                if (journal.entry(QString::fromStdString(key)) == std::optional<Json>(entry))
                    journal.clear(QString::fromStdString(key));
        }
    }
}

// As for a journal that cannot be read: each kind recovers what it proves its own without an
// entry, once in the replay, and what the entry named is left and said; a kind's replayUntrusted
// takes the entry instead. Nothing of it goes into the client's own journal.
QCoro::Task<void> RestoreJournal::_replayUntrusted(const QList<Kind>& kinds, Contents contents, QString where,
                                                   std::shared_ptr<Untrusted> done) const
{
    const Log log = _log;
    for (const Kind& kind : kinds) {
        const Json* recorded = contents.readable ? JsonUtil::find(contents.entries, JsonUtil::toStd(kind.name)) : nullptr;
        if (recorded && !kind.replayUntrusted)
            log(QStringLiteral("Restore journal %1: its %2 entry gives no orders; what it names is left as it is: %3")
                    .arg(where, kind.name, quoted(*recorded)));
        if (recorded && kind.replayUntrusted) {
            // The kind says itself what it took from the entry.
            log(QStringLiteral("Restore journal %1: its %2 entry gives no orders; only what the user could set alike is "
                               "taken from it: %3")
                    .arg(where, kind.name, quoted(*recorded)));
            const Json entry = *recorded;
            done->recovered << kind.name;
            co_await kind.replayUntrusted(entry);
            continue;
        }
        if (done->recovered.contains(kind.name))
            continue;
        done->recovered << kind.name;
        if (kind.recoverUnrecorded)
            co_await kind.recoverUnrecorded();
    }
}

QCoro::Task<void> RestoreJournal::_replayFormer(const QList<Kind>& kinds, std::shared_ptr<Untrusted> done) const
{
    if (_formerPath.isEmpty() || SafeFileSystem::inspect(_formerPath).kind == SafeFileSystem::Kind::missing)
        co_return;
    RestoreJournal former(_formerPath, _log);
    Contents contents = former.load();
    contents.trusted = false;
    _log(QStringLiteral("Restore journal of an older version at %1: replayed once as not the client's alone, then removed")
             .arg(_formerPath));
    StartupLog::write(QStringLiteral("Restore journal of an older version found at %1: its entries are not taken as orders")
                          .arg(_formerPath));
    const QString formerPath = _formerPath;
    const Log log = _log;
    co_await _replayUntrusted(kinds, std::move(contents), formerPath, done);
    // The older version's files beside it go too: the leftovers of its writes and its ranges files.
    QString why;
    if (!SafeFileSystem::removeFile(formerPath, &why) && SafeFileSystem::inspect(formerPath).kind != SafeFileSystem::Kind::missing)
        log(QStringLiteral("Restore journal: could not remove the older version's journal %1: %2").arg(formerPath, why));
    AtomicFile::removeLeftovers(formerPath);
    const QDir folder(SafeFolder::folderOf(formerPath));
    for (const QString& name : folder.entryList({QString::fromLatin1(ChinaRouteSetJournal::rangesFilePattern)}, QDir::Files | QDir::System | QDir::Hidden))
        SafeFileSystem::removeFile(folder.filePath(name));
}
