/*
 * Forwards each operation to the folder that holds the path: folderOf() opens that folder through
 * SafeFolder, and the call then acts on the last name inside it. When the folder cannot be opened,
 * the operations that change something return false with SafeFolder's message, while inspect()
 * tells a missing folder from one that could not be opened. Nothing is kept between calls, so each
 * one opens the folder again.
 */
#include "platform/SafeFileSystem.h"

#include "base/SafeFolder.h"

namespace {
// The folder of path held from the user's profile folder down (SafeFolder), or why not.
SafeFolder::Opened folderOf(const QString& path)
{
    return SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::refuse);
}

// Returns false in every case, so a caller can report why and fail in one expression; error may be
// null.
bool refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

SafeFileSystem::Entry SafeFileSystem::inspect(const QString& path)
{
    Entry entry;
    const SafeFolder::Opened folder = folderOf(path);
    if (!folder.folder) {
        // A missing folder means that nothing stands at path, so the entry keeps its defaults
        // (kind missing, size 0, no error). Any other failure becomes kind other with the reason.
        if (!folder.missing) {
            entry.kind = Kind::other;
            entry.error = folder.error;
        }
        return entry;
    }
    const SafeFolder::Entry found = folder.folder->inspect(SafeFolder::nameOf(path));
    entry.kind = found.kind;
    entry.size = found.size;
    entry.linkCount = found.linkCount;
    entry.error = found.error;
    return entry;
}

std::optional<qint64> SafeFileSystem::fileSize(const QString& path)
{
    const Entry entry = inspect(path);
    // A folder, a link, a missing path and a failed look all end here; the error text of inspect()
    // is dropped.
    if (entry.kind != Kind::file)
        return std::nullopt;
    return entry.size;
}

bool SafeFileSystem::removeLink(const QString& path, QString* error)
{
    // The same route as removeFile(): the kind of entry is not checked here first.
    return removeFile(path, error);
}

bool SafeFileSystem::removeFile(const QString& path, QString* error)
{
    const SafeFolder::Opened folder = folderOf(path);
    return folder.folder ? folder.folder->remove(SafeFolder::nameOf(path), error) : refuse(error, folder.error);
}

bool SafeFileSystem::createFolder(const QString& path, QString* error)
{
    const SafeFolder::Opened folder = folderOf(path);
    return folder.folder ? folder.folder->createFolder(SafeFolder::nameOf(path), error) : refuse(error, folder.error);
}

bool SafeFileSystem::writeNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                                  QString* error)
{
    const SafeFolder::Opened folder = folderOf(path);
    return folder.folder ? folder.folder->writeNewFile(SafeFolder::nameOf(path), bytes, permissions, error)
                         : refuse(error, folder.error);
}

bool SafeFileSystem::replace(const QString& from, const QString& to, QString* error)
{
    // Both names are used inside the one folder opened below, so they must share it; otherwise the
    // call would act on a name in the wrong folder.
    if (SafeFolder::folderOf(from) != SafeFolder::folderOf(to))
        return refuse(error, "Cannot replace " + to + ": " + from + " is not beside it");
    const SafeFolder::Opened folder = folderOf(to);
    return folder.folder ? folder.folder->replace(SafeFolder::nameOf(from), SafeFolder::nameOf(to), error)
                         : refuse(error, folder.error);
}

bool SafeFileSystem::truncate(const QString& path, QString* error)
{
    const SafeFolder::Opened folder = folderOf(path);
    return folder.folder ? folder.folder->truncate(SafeFolder::nameOf(path), error) : refuse(error, folder.error);
}
