// A program of the user acting on the client's folders under Windows' sharing rules (see
// SimulatedWindows::heldByClient).
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Handed back as the result by renameAsUser and replaceAsUser when the client holds a file; an
// empty string means the step succeeded.
const QString sharingViolation =
    QStringLiteral("The process cannot access the file because it is being used by another process.");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Every descriptor this process has open, compared by the file it stands for.
bool anyDescriptorOn(const struct stat& named)
{
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    // Listing the directory opens a descriptor of its own, which also shows up among the entries
    // and must not count.
    const int own = ::dirfd(descriptors);
    bool held = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        // atoi turns "." and ".." into 0, a real descriptor number, so the next check drops names
        // starting with a dot.
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || descriptor == own)
            continue;
        struct stat opened;
        if (::fstat(descriptor, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(descriptors);
    return held;
}
} // namespace

// A path that doesn't exist is not held. lstat looks at a link itself, so a descriptor open on the
// link's target doesn't count.
bool SimulatedWindows::heldByClient(const QString& path)
{
    struct stat named;
    return ::lstat(native(path).constData(), &named) == 0 && anyDescriptorOn(named);
}

QString SimulatedWindows::renameAsUser(const QString& from, const QString& to)
{
    if (heldByClient(from) || heldByClient(to))
        return sharingViolation;
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return QStringLiteral("Cannot rename %1 to %2").arg(from, to);
    return {};
}

// Writes the bytes to a sibling file and renames it over path, so path keeps its old content until
// the rename.
QString SimulatedWindows::replaceAsUser(const QString& path, const QByteArray& bytes)
{
    if (heldByClient(path))
        return sharingViolation;
    const QString fresh = path + QStringLiteral(".users");
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QStringLiteral("Cannot write %1").arg(fresh);
    // Must come before the rename: it flushes the buffered bytes, and a descriptor still open here
    // would make heldByClient(fresh) report a sharing violation.
    file.close();
    return renameAsUser(fresh, path);
}
