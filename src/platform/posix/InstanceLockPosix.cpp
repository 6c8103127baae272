#include "platform/InstanceLock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct InstanceLock::Handle
{
    int descriptor = -1;
    ~Handle()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

namespace {
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeProcessId(int descriptor, qint64 processId)
{
    const QByteArray text = QByteArray::number(processId) + '\n';
    return ::ftruncate(descriptor, 0) == 0 && ::lseek(descriptor, 0, SEEK_SET) == 0
        && ::write(descriptor, text.constData(), size_t(text.size())) == text.size() && ::fsync(descriptor) == 0;
}
} // namespace

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::acquire(const QString& path, qint64 processId, QString* error)
{
    release();
    auto handle = std::make_unique<Handle>();
    handle->descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle->descriptor < 0) {
        if (error)
            *error = systemError();
        return Outcome::cannotOpen;
    }
    // A second name of another file would be emptied with it.
    struct stat info;
    if (::fstat(handle->descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        if (error)
            *error = QStringLiteral("%1 is not a plain file with one name").arg(path);
        return Outcome::cannotOpen;
    }
    if (::flock(handle->descriptor, LOCK_EX | LOCK_NB) != 0 || !writeProcessId(handle->descriptor, processId)) {
        if (error)
            *error = systemError();
        return Outcome::anotherInstance;
    }
    _handle = std::move(handle);
    return Outcome::acquired;
}

bool InstanceLock::isHeld() const
{
    return _handle != nullptr;
}

void InstanceLock::release()
{
    _handle.reset();
}
