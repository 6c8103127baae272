/*
 * Works on one open descriptor, which the object owns from construction until its destructor
 * closes it. No call looks the path up again, so a renamed file is still the one written, measured
 * or locked.
 */
#include "base/SafeFile.h"

#include "base/posix/PosixPlainFile.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int descriptorOf(qintptr native)
{
    return int(native);
}
} // namespace

SafeFile::SafeFile(QString path, qintptr nativeHandle) : _path(std::move(path)), _native(nativeHandle) {}

SafeFile::~SafeFile()
{
    ::close(descriptorOf(_native));
}

bool SafeFile::append(const QByteArray& bytes, QString* error)
{
    // The descriptor was opened with O_APPEND: every write lands at the current end.
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptorOf(_native), data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
        if (written <= 0) {
            if (error)
                *error = "Cannot write " + _path + ": " + PosixPlainFile::systemError(written < 0 ? errno : EIO);
            return false;
        }
        // A write may take fewer bytes than asked: if 4 of 10 are taken, the next pass sends the
        // other 6.
        data += written;
        left -= written;
    }
    return true;
}

qint64 SafeFile::size() const
{
    struct stat info;
    return ::fstat(descriptorOf(_native), &info) == 0 ? qint64(info.st_size) : -1;
}

bool SafeFile::resize(qint64 size)
{
    return ::ftruncate(descriptorOf(_native), off_t(size)) == 0;
}

bool SafeFile::flush()
{
    return ::fsync(descriptorOf(_native)) == 0;
}

bool SafeFile::tryLockExclusive(bool* wouldBlock)
{
    const bool locked = ::flock(descriptorOf(_native), LOCK_EX | LOCK_NB) == 0;
    // errno counts only after a failed flock; this tells a lock held elsewhere from a real error.
    if (wouldBlock)
        *wouldBlock = !locked && errno == EWOULDBLOCK;
    return locked;
}
