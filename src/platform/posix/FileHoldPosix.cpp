#include "platform/FileHold.h"

#include "base/posix/PosixPlainFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct FileHold::Handle
{
    int fd = -1;
};

FileHold::FileHold(QString path, std::unique_ptr<Handle> handle) : _path(std::move(path)), _handle(std::move(handle)) {}

FileHold::~FileHold()
{
    if (_handle && _handle->fd >= 0)
        ::close(_handle->fd);
}

std::unique_ptr<FileHold> FileHold::open(const QString& path, QString* error)
{
    const auto refuse = [&](const QString& why) -> std::unique_ptr<FileHold> {
        if (error)
            *error = why;
        return nullptr;
    };
    // O_NOFOLLOW: a link at path fails the open instead of being read through. O_NONBLOCK: a
    // FIFO or a device at path is opened without waiting and refused from its descriptor;
    // only a plain file is read on, in blocking mode again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return refuse(code == ELOOP ? path + " is a link"
                                    : "Cannot open " + path + ": " + QString::fromLocal8Bit(std::strerror(code)));
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    std::unique_ptr<FileHold> hold(new FileHold(path, std::move(handle)));
    if (const QString problem = PosixPlainFile::problem(fd, path); !problem.isEmpty())
        return refuse(problem);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return hold;
}

qint64 FileHold::read(char* data, qint64 maxSize)
{
    while (true) {
        const ssize_t got = ::read(_handle->fd, data, size_t(maxSize));
        if (got < 0 && errno == EINTR)
            continue;
        return qint64(got);
    }
}

bool FileHold::rewind()
{
    return ::lseek(_handle->fd, 0, SEEK_SET) == 0;
}

bool FileHold::isStillAtPath() const
{
    struct stat named;
    struct stat held;
    if (::lstat(QFile::encodeName(_path).constData(), &named) != 0 || ::fstat(_handle->fd, &held) != 0)
        return false;
    return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}
