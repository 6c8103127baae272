#include "platform/InstanceLock.h"

#include "base/SafeFile.h"
#include "base/SafeFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

struct InstanceLock::Handle
{
    std::unique_ptr<SafeFile> file;
};

namespace {
int descriptorOf(const SafeFile& file)
{
    return int(file.nativeHandle());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeProcessId(SafeFile& file, qint64 processId)
{
    // The descriptor appends: emptied first, the id lands at the start.
    return file.resize(0) && file.append(QByteArray::number(processId) + '\n') && file.flush();
}
} // namespace

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::acquire(const QString& path, qint64 processId, QString* error)
{
    release();
    // Held and judged as the logs are: a link on the way or a second name of another file at
    // the lock's place (which would be emptied with it) refuses.
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::refuse);
    SafeFolder::OpenedFile opened;
    if (folder.folder)
        opened = folder.folder->openFile(SafeFolder::nameOf(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::unique_ptr<SafeFile> file = std::move(opened.file);
    if (!file) {
        if (error)
            *error = folder.folder ? opened.error : folder.error;
        return Outcome::cannotOpen;
    }
    if (::flock(descriptorOf(*file), LOCK_EX | LOCK_NB) != 0 || !writeProcessId(*file, processId)) {
        if (error)
            *error = systemError();
        return Outcome::anotherInstance;
    }
    _handle = std::make_unique<Handle>();
    _handle->file = std::move(file);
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
