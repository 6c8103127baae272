/*
 * Joins InstanceLock to the Win32 lock: paths go in as native wide strings, and the Win32 outcome
 * comes back as this class's own. A non-null _handle is the only record that the lock is held;
 * acquire sets it on success and release clears it.
 */
#include "platform/InstanceLock.h"

#include "base/SafeFolder.h"
#include "platform/windows/win32/SingleInstanceLock.h"

#include <QDir>

struct InstanceLock::Handle
{
    win32::SingleInstanceLock lock;
};

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

InstanceLock::Outcome InstanceLock::acquire(const QString& path, qint64 processId, QString* error)
{
    // An earlier hold is given up before the new attempt, so after a failed call this object holds
    // nothing, not even what it held before.
    release();
    auto handle = std::make_unique<Handle>();
    const win32::SingleInstanceLock::Attempt attempt =
        handle->lock.acquire(QDir::toNativeSeparators(path).toStdWString(), std::uint32_t(processId),
                             QDir::toNativeSeparators(SafeFolder::profileFolder()).toStdWString());
    switch (attempt.outcome) {
    case win32::SingleInstanceLock::Outcome::acquired:
        _handle = std::move(handle);
        return Outcome::acquired;
    case win32::SingleInstanceLock::Outcome::cannotOpen:
        if (error)
            *error = QStringLiteral("Windows error %1").arg(attempt.errorCode);
        return Outcome::cannotOpen;
    case win32::SingleInstanceLock::Outcome::anotherInstance:
        break;
    }
    if (error)
        *error = QStringLiteral("Windows error %1").arg(attempt.errorCode);
    return Outcome::anotherInstance;
}

bool InstanceLock::isHeld() const
{
    return _handle != nullptr;
}

void InstanceLock::release()
{
    _handle.reset();
}
