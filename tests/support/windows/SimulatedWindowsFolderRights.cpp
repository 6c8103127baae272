/*
 * Models Windows folder rights with POSIX owners, modes and inode flags. Something counts as
 * changeable by the user's programs when its owner differs from this process's effective user or
 * when group or others may write. Planting and giving away change the owner, loosening changes the
 * mode, and userCanChange reads either back with lstat. Changing the owner needs root, so
 * userSkipReason is empty only for root.
 */
#include "support/windows/SimulatedWindows.h"

#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// "nobody": the user's programs, who run without elevation.
constexpr uid_t userId = 65534;
constexpr gid_t userGroup = 65534;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}
} // namespace

QString SimulatedWindows::userSkipReason()
{
    if (::geteuid() == 0)
        return {};
    return QStringLiteral("a program of the user is modelled by another owner, which only root can give");
}

bool SimulatedWindows::userCanChange(const QString& path)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0)
        return false;
    return info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool SimulatedWindows::plantUserFolder(const QString& path)
{
    return ::mkdir(native(path).constData(), 0755) == 0 && giveToUser(path);
}

bool SimulatedWindows::giveToUser(const QString& path)
{
    return ::lchown(native(path).constData(), userId, userGroup) == 0;
}

bool SimulatedWindows::loosenRights(const QString& path)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    // The mask 07777 drops the file type and keeps the other mode bits, so 0755 becomes 0777.
    return ::chmod(native(path).constData(), (info.st_mode & 07777) | S_IWGRP | S_IWOTH) == 0;
}

bool SimulatedWindows::holdWithoutDeleteSharing(const QString& path, bool held)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a link.
    const int descriptor = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = held ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}
