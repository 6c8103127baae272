#include "services/engine/ElevatedFileWriter.h"

#include "base/SafeFolder.h"
#include "services/engine/EngineFileError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {
QString cleaned(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

[[noreturn]] void refuse(const QString& message)
{
    throw EngineFileError(message.toStdString());
}

// A name nobody can foresee, so a link planted in advance cannot stand there.
const QString freshNameForm = QStringLiteral(".%1.%2.new");

QString freshNameFor(const QString& name)
{
    return freshNameForm.arg(name).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

SafeFileSystem::Entry entryOf(const SafeFolder::Entry& found)
{
    return {found.kind, found.size, found.linkCount, found.error};
}
} // namespace

QString ElevatedFileWriter::freshNamePattern(const QString& destination)
{
    return freshNameForm.arg(QFileInfo(destination).fileName(), QStringLiteral("*"));
}

ElevatedFileWriter::ElevatedFileWriter(QString ownFolder, QString profileFolder, Replace replace)
    : _ownFolder(cleaned(ownFolder)), _profileFolder(profileFolder.isEmpty() ? QString() : cleaned(profileFolder)),
      _replace(std::move(replace))
{
}

bool ElevatedFileWriter::isOwn(const QString& path) const
{
    const QString target = cleaned(path);
    return target == _ownFolder || target.startsWith(_ownFolder + '/');
}

// Our folder and its parents below the profile folder are judged from the profile folder down.
// The user can put a link or junction at any of them (%APPDATA%\Quorvia is the user's own
// folder), which would carry our folder, and the engine written into it, to a place of the
// user's choosing. Outside the profile folder nothing above our folder is the user's to judge.
QString ElevatedFileWriter::anchor() const
{
    if (!_profileFolder.isEmpty() && _ownFolder.startsWith(_profileFolder + '/'))
        return _profileFolder;
    return SafeFolder::folderOf(_ownFolder);
}

void ElevatedFileWriter::beforeAct(const QString& path) const
{
    if (_actHook)
        _actHook(path);
}

std::unique_ptr<SafeFolder> ElevatedFileWriter::holdOwnFolder() const
{
    // Below the profile folder every level is judged from it down; elsewhere our folder is
    // judged alone and its missing levels made one at a time below the nearest one there is.
    const QString from = anchor() == _profileFolder ? _profileFolder : QString();
    SafeFolder::Opened opened = SafeFolder::open(from, _ownFolder, SafeFolder::Missing::create);
    if (!opened.folder)
        refuse(opened.error);
    return std::move(opened.folder);
}

std::unique_ptr<SafeFolder> ElevatedFileWriter::holdForeignFolder(const QString& folder) const
{
    SafeFolder::Opened opened = SafeFolder::open(_profileFolder, folder, SafeFolder::Missing::refuse);
    if (opened.folder)
        return std::move(opened.folder);
    if (opened.error.contains(QLatin1String("it is a link")))
        refuse("Refusing to write into " + folder + ": it is a link");
    refuse("Cannot write into " + folder + ": it is not a folder");
}

// The folder made real and held: inside our own folder every level is created when missing
// and a link is removed first, each on the level above it as held.
std::unique_ptr<SafeFolder> ElevatedFileWriter::holdFolder(const QString& folder, const Log& log) const
{
    const QString target = cleaned(folder);
    if (!isOwn(target))
        return holdForeignFolder(target);
    std::unique_ptr<SafeFolder> held = holdOwnFolder();
    for (const QString& name : target.mid(_ownFolder.size()).split('/', Qt::SkipEmptyParts)) {
        const SafeFolder::Entry entry = held->inspect(name);
        const QString level = held->filePath(name);
        QString error;
        if (entry.kind == SafeFolder::Kind::link) {
            log("Removing the link " + level + ": the client's folders are never links");
            beforeAct(level);
            if (!held->remove(name, &error))
                refuse(error);
        } else if (entry.kind == SafeFolder::Kind::file || entry.kind == SafeFolder::Kind::other) {
            refuse("Cannot create folder " + level + ": " + (entry.error.isEmpty() ? "a file is in the way" : entry.error));
        }
        if (!held->enter(name, SafeFolder::Missing::create, &error))
            refuse(error);
    }
    return held;
}

void ElevatedFileWriter::ensureFolder(const QString& folder, const Log& log) const
{
    holdFolder(folder, log);
}

SafeFileSystem::Entry ElevatedFileWriter::clearDestination(const QString& destination, const Log& log) const
{
    const QString target = cleaned(destination);
    SafeFolder::Opened opened = SafeFolder::open(isOwn(target) ? anchor() : _profileFolder, SafeFolder::folderOf(target),
                                                 SafeFolder::Missing::refuse);
    if (!opened.folder) {
        if (opened.missing)
            return {};
        refuse("Cannot replace " + destination + ": " + opened.error);
    }
    return clearIn(*opened.folder, target, log);
}

SafeFileSystem::Entry ElevatedFileWriter::clearIn(const SafeFolder& folder, const QString& destination,
                                                  const Log& log) const
{
    const QString name = SafeFolder::nameOf(destination);
    const SafeFolder::Entry entry = folder.inspect(name);
    const bool symbolic = entry.kind == SafeFolder::Kind::link;
    const bool hard = entry.kind == SafeFolder::Kind::file && entry.linkCount > 1;
    if (entry.kind == SafeFolder::Kind::folder || entry.kind == SafeFolder::Kind::other) {
        if (!isOwn(destination))
            refuse("Cannot replace " + destination + ": it is not a plain file");
        moveAsideIn(folder, destination, log);
        return {};
    }
    if (!symbolic && !hard)
        return entryOf(entry);
    if (!isOwn(destination))
        refuse("Refusing to write " + destination + ": it is a link");
    log(QStringLiteral("Removing %1 at %2: a file of ours is never written through a link")
            .arg(symbolic ? QStringLiteral("the link") : QStringLiteral("the hard link"), destination));
    beforeAct(destination);
    QString error;
    if (!folder.remove(name, &error))
        refuse(error);
    return {};
}

// One of our own names taken by another kind of entry (a folder, a FIFO, a device): moved aside
// inside the held folder, never opened or followed, so the next write finds the name free.
void ElevatedFileWriter::moveAsideIn(const SafeFolder& folder, const QString& destination, const Log& log) const
{
    beforeAct(destination);
    QString leftover;
    QString error;
    if (!folder.moveAside(SafeFolder::nameOf(destination), &leftover, &error))
        refuse("Cannot replace " + destination + ": it is not a plain file, and " + error);
    log(QStringLiteral("Moved aside what stood at %1 (not a plain file) to %2").arg(destination, folder.filePath(leftover)));
}

QString ElevatedFileWriter::placeIn(const SafeFolder& folder, const QString& destination, const QByteArray& bytes,
                                    QFileDevice::Permissions permissions, const Replace& replace)
{
    const QString name = SafeFolder::nameOf(destination);
    const QString fresh = freshNameFor(name);
    QString error;
    if (!folder.writeNewFile(fresh, bytes, permissions, &error))
        return error;
    const bool placed = replace ? replace(folder.filePath(fresh), destination, &error) : folder.replace(fresh, name, &error);
    if (!placed) {
        folder.remove(fresh);
        return error;
    }
    return {};
}

QString ElevatedFileWriter::placeFresh(const QString& destination, const QByteArray& bytes,
                                       QFileDevice::Permissions permissions, const Replace& replace,
                                       const QString& anchor)
{
    const QString target = cleaned(destination);
    const SafeFolder::Opened opened = SafeFolder::open(anchor.isEmpty() ? SafeFolder::profileFolder() : anchor,
                                                       SafeFolder::folderOf(target), SafeFolder::Missing::refuse);
    if (!opened.folder)
        return opened.error;
    return placeIn(*opened.folder, target, bytes, permissions, replace);
}

void ElevatedFileWriter::write(const QString& destination, const QByteArray& bytes,
                               QFileDevice::Permissions permissions, const Log& log) const
{
    const QString target = cleaned(destination);
    const std::unique_ptr<SafeFolder> folder = holdFolder(SafeFolder::folderOf(target), log);
    clearIn(*folder, target, log);
    beforeAct(target);
    if (const QString failure = placeIn(*folder, target, bytes, permissions, _replace); !failure.isEmpty())
        refuse(QStringLiteral("Cannot write %1: %2").arg(destination, failure));
}

QString ElevatedFileWriter::remove(const QString& path) const
{
    if (!isOwn(path))
        return QStringLiteral("Refusing to remove %1: it is not in the client's folder").arg(path);
    const QString target = cleaned(path);
    // Held from the profile folder down: through a link on the way the name would be another folder's.
    const SafeFolder::Opened opened =
        SafeFolder::open(anchor(), SafeFolder::folderOf(target), SafeFolder::Missing::refuse);
    if (!opened.folder)
        return opened.missing ? QString() : QStringLiteral("Refusing to remove %1: %2").arg(path, opened.error);
    const QString name = SafeFolder::nameOf(target);
    const SafeFolder::Entry entry = opened.folder->inspect(name);
    if (entry.kind == SafeFolder::Kind::missing)
        return {};
    beforeAct(target);
    QString error;
    // Another kind of entry at our own name goes aside: the name is free, nothing is followed.
    if (entry.kind != SafeFolder::Kind::file && entry.kind != SafeFolder::Kind::link)
        return opened.folder->moveAside(name, nullptr, &error) ? QString() : error;
    return opened.folder->remove(name, &error) ? QString() : error;
}
