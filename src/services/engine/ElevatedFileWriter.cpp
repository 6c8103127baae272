#include "services/engine/ElevatedFileWriter.h"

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

QString freshNameBeside(const QString& destination)
{
    const QFileInfo info(destination);
    return info.dir().filePath(
        freshNameForm.arg(info.fileName()).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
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

void ElevatedFileWriter::ensureFolder(const QString& folder, const Log& log) const
{
    const QString target = cleaned(folder);
    if (!isOwn(target)) {
        requireForeignFolder(target);
        return;
    }
    ensureOwnFolder();
    QString level = _ownFolder;
    for (const QString& part : target.mid(_ownFolder.size()).split('/', Qt::SkipEmptyParts)) {
        level += '/' + part;
        ensureLevel(level, log);
    }
}

// Our folder and its parents below the profile folder, from the top down. The user can put a
// link or junction at any of them (%APPDATA%\Quorvia is the user's own folder), which would
// carry our folder, and the engine written into it, to a place of the user's choosing.
QStringList ElevatedFileWriter::levelsDownToOwnFolder() const
{
    if (_profileFolder.isEmpty() || !_ownFolder.startsWith(_profileFolder + '/'))
        return {_ownFolder};
    QStringList levels;
    QString level = _profileFolder;
    for (const QString& part : _ownFolder.mid(_profileFolder.size()).split('/', Qt::SkipEmptyParts)) {
        level += '/' + part;
        levels << level;
    }
    return levels;
}

void ElevatedFileWriter::ensureOwnFolder() const
{
    const QStringList levels = levelsDownToOwnFolder();
    // Outside the profile folder nothing above our folder is the user's to judge.
    if (levels.size() == 1 && SafeFileSystem::inspect(_ownFolder).kind == SafeFileSystem::Kind::missing
        && !QDir().mkpath(QFileInfo(_ownFolder).absolutePath()))
        refuse("Cannot create folder " + _ownFolder);
    for (const QString& level : levels) {
        SafeFileSystem::Entry entry = SafeFileSystem::inspect(level);
        QString error;
        if (entry.kind == SafeFileSystem::Kind::missing) {
            // Whatever stands there after a failed creation (another start made it) is judged below.
            const bool created = SafeFileSystem::createFolder(level, &error);
            entry = SafeFileSystem::inspect(level);
            if (!created && entry.kind == SafeFileSystem::Kind::missing)
                refuse(error);
        }
        if (entry.kind == SafeFileSystem::Kind::link)
            refuse("Refusing to use " + level + ": it is a link");
        if (entry.kind != SafeFileSystem::Kind::folder)
            refuse("Cannot create folder " + level);
    }
}

void ElevatedFileWriter::ensureLevel(const QString& path, const Log& log)
{
    const SafeFileSystem::Entry entry = SafeFileSystem::inspect(path);
    QString error;
    switch (entry.kind) {
    case SafeFileSystem::Kind::folder:
        return;
    case SafeFileSystem::Kind::link:
        log("Removing the link " + path + ": the client's folders are never links");
        if (!SafeFileSystem::removeLink(path, &error))
            refuse(error);
        [[fallthrough]];
    case SafeFileSystem::Kind::missing:
        if (!SafeFileSystem::createFolder(path, &error))
            refuse(error);
        return;
    case SafeFileSystem::Kind::file:
    case SafeFileSystem::Kind::other:
        break;
    }
    refuse("Cannot create folder " + path + ": " + (entry.error.isEmpty() ? "a file is in the way" : entry.error));
}

void ElevatedFileWriter::requireForeignFolder(const QString& folder)
{
    const SafeFileSystem::Entry entry = SafeFileSystem::inspect(folder);
    if (entry.kind == SafeFileSystem::Kind::link)
        refuse("Refusing to write into " + folder + ": it is a link");
    if (entry.kind != SafeFileSystem::Kind::folder)
        refuse("Cannot write into " + folder + ": it is not a folder");
}

SafeFileSystem::Entry ElevatedFileWriter::clearDestination(const QString& destination, const Log& log) const
{
    const SafeFileSystem::Entry entry = SafeFileSystem::inspect(destination);
    const bool symbolic = entry.kind == SafeFileSystem::Kind::link;
    const bool hard = entry.kind == SafeFileSystem::Kind::file && entry.linkCount > 1;
    if (entry.kind == SafeFileSystem::Kind::folder || entry.kind == SafeFileSystem::Kind::other)
        refuse("Cannot replace " + destination + ": it is not a plain file");
    if (!symbolic && !hard)
        return entry;
    if (!isOwn(destination))
        refuse("Refusing to write " + destination + ": it is a link");
    log(QStringLiteral("Removing %1 at %2: a file of ours is never written through a link")
            .arg(symbolic ? QStringLiteral("the link") : QStringLiteral("the hard link"), destination));
    QString error;
    if (!(symbolic ? SafeFileSystem::removeLink(destination, &error) : SafeFileSystem::removeFile(destination, &error)))
        refuse(error);
    return {};
}

QString ElevatedFileWriter::placeFresh(const QString& destination, const QByteArray& bytes,
                                       QFileDevice::Permissions permissions, const Replace& replace)
{
    const QString fresh = freshNameBeside(destination);
    QString error;
    if (!SafeFileSystem::writeNewFile(fresh, bytes, permissions, &error))
        return error;
    if (!replace(fresh, destination, &error)) {
        SafeFileSystem::removeFile(fresh);
        return error;
    }
    return {};
}

void ElevatedFileWriter::write(const QString& destination, const QByteArray& bytes,
                               QFileDevice::Permissions permissions, const Log& log) const
{
    ensureFolder(QFileInfo(destination).absolutePath(), log);
    clearDestination(destination, log);
    if (const QString failure = placeFresh(destination, bytes, permissions, _replace); !failure.isEmpty())
        refuse(QStringLiteral("Cannot write %1: %2").arg(destination, failure));
}

QString ElevatedFileWriter::remove(const QString& path) const
{
    if (!isOwn(path))
        return QStringLiteral("Refusing to remove %1: it is not in the client's folder").arg(path);
    // Through a link on the way the name would be another folder's.
    QStringList levels = levelsDownToOwnFolder();
    QString level = _ownFolder;
    for (const QString& part : QFileInfo(cleaned(path)).absolutePath().mid(_ownFolder.size()).split('/', Qt::SkipEmptyParts))
        levels << (level += '/' + part);
    for (const QString& folder : levels) {
        const SafeFileSystem::Kind kind = SafeFileSystem::inspect(folder).kind;
        if (kind == SafeFileSystem::Kind::missing)
            return {};
        if (kind != SafeFileSystem::Kind::folder)
            return QStringLiteral("Refusing to remove %1: %2 is not a folder of the client's").arg(path, folder);
    }
    const SafeFileSystem::Entry entry = SafeFileSystem::inspect(path);
    QString error;
    switch (entry.kind) {
    case SafeFileSystem::Kind::missing:
        return {};
    case SafeFileSystem::Kind::link:
        return SafeFileSystem::removeLink(path, &error) ? QString() : error;
    case SafeFileSystem::Kind::file:
        return SafeFileSystem::removeFile(path, &error) ? QString() : error;
    case SafeFileSystem::Kind::folder:
    case SafeFileSystem::Kind::other:
        break;
    }
    return QStringLiteral("Cannot remove %1: it is not a file").arg(path);
}
