/*
 * Carries out each operation with POSIX calls on the path and turns errno into a message through
 * fail(). A link at the end of the path is not followed: the calls either act on the name itself
 * (lstat, unlink, rename) or fail on a link (the open flags, mkdir). writeNewFile() removes its
 * own file when a later step fails, and truncate() judges the opened descriptor rather than the
 * path. No state is shared between calls.
 */
#include "platform/SafeFileSystem.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The callers use the temporary's constData() within one full expression, which keeps the bytes
// alive until the system call returns.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Takes the code as a value so that a caller can save errno before a later call, such as close(),
// changes it.
bool fail(QString* error, const QString& what, int code)
{
    if (error)
        *error = what + ": " + QString::fromLocal8Bit(std::strerror(code));
    return false;
}

// Qt's flags and the system's mode bits have different values, so each is mapped on its own:
// ReadOwner with WriteOwner gives 0600. Flags outside the table, such as ReadUser, are ignored.
mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto& [permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}
} // namespace

SafeFileSystem::Entry SafeFileSystem::inspect(const QString& path)
{
    Entry entry;
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0) {
        // Nothing at path is an ordinary answer, given by the default entry. Other failures, such
        // as a folder that may not be searched, become kind other with a text.
        if (errno == ENOENT)
            return entry;
        entry.kind = Kind::other;
        fail(&entry.error, "Cannot look at " + path, errno);
        return entry;
    }
    if (S_ISLNK(info.st_mode))
        entry.kind = Kind::link;
    else if (S_ISDIR(info.st_mode))
        entry.kind = Kind::folder;
    else if (S_ISREG(info.st_mode))
        entry.kind = Kind::file;
    else
        entry.kind = Kind::other;
    entry.size = qint64(info.st_size);
    // Folders often have a count above 1 as well, so it points to a hard link only for a plain
    // file.
    entry.linkCount = qint64(info.st_nlink);
    return entry;
}

bool SafeFileSystem::removeLink(const QString& path, QString* error)
{
    // unlink() removes a symbolic link itself, whatever it points to.
    if (::unlink(native(path).constData()) != 0)
        return fail(error, "Cannot remove the link " + path, errno);
    return true;
}

bool SafeFileSystem::removeFile(const QString& path, QString* error)
{
    if (::unlink(native(path).constData()) != 0)
        return fail(error, "Cannot remove " + path, errno);
    return true;
}

bool SafeFileSystem::createFolder(const QString& path, QString* error)
{
    // The process's umask may take bits off 0755. mkdir() fails on anything already at path, a
    // link included.
    if (::mkdir(native(path).constData(), 0755) != 0)
        return fail(error, "Cannot create folder " + path, errno);
    return true;
}

bool SafeFileSystem::writeNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                                  QString* error)
{
    const QByteArray name = native(path);
    // O_EXCL fails on anything at path, a dangling link included, so nothing is followed.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(error, "Cannot create " + path, errno);
    // A file we created and could not finish is not left behind.
    const auto abandon = [&](const QString& what, int code) {
        ::close(fd);
        ::unlink(name.constData());
        return fail(error, what, code);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    // write() may take only part of the data: if it takes 4 bytes of 10, the next round sends the
    // other 6. A call interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so EIO is reported for it; it also ends a loop that would
        // make no progress.
        if (written <= 0)
            return abandon("Cannot write " + path, written < 0 ? errno : EIO);
        data += written;
        left -= written;
    }
    // fchmod() sets the exact permissions, untouched by the umask. It comes after the writing, so
    // until then the file has owner-only rights at most.
    if (::fchmod(fd, modeOf(permissions)) != 0 || ::fsync(fd) != 0)
        return abandon("Cannot finish " + path, errno);
    // close() can still report a write error. abandon() is not used here because it would close
    // the descriptor a second time.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(name.constData());
        return fail(error, "Cannot finish " + path, code);
    }
    return true;
}

bool SafeFileSystem::replace(const QString& from, const QString& to, QString* error)
{
    // rename() replaces the name at `to` (a link stays unfollowed) in one step.
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return fail(error, "Cannot replace " + to, errno);
    return true;
}

bool SafeFileSystem::truncate(const QString& path, QString* error)
{
    // O_NOFOLLOW refuses a final link; what was opened is judged by its own descriptor.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK matters for a FIFO: with no reader, the open fails here instead of waiting for
    // one.
    if (fd < 0)
        return fail(error, "Cannot open " + path, errno);
    struct stat info;
    const bool looked = ::fstat(fd, &info) == 0;
    // Saved before close() can change errno; it is used only when fstat() failed.
    const int code = errno;
    // The count must be exactly 1, so a file whose name was removed after the open (count 0) is
    // refused too.
    if (!looked || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        if (!looked)
            return fail(error, "Cannot look at " + path, code);
        if (error)
            *error = "Refusing to empty " + path + ": it is not a plain file with one name";
        return false;
    }
    const bool emptied = ::ftruncate(fd, 0) == 0;
    const int truncateCode = errno;
    ::close(fd);
    return emptied || fail(error, "Cannot empty " + path, truncateCode);
}
