/*
 * Takes the lock file and parks the lock in a function-local static, which ensure and isHeld both
 * consult. While another process holds the file, ensure tries again after a pause, up to the given
 * number of attempts.
 */
#include "app/SingleInstance.h"

#include "base/Async.h"
#include "base/SafeFolder.h"
#include "logging/StartupLog.h"
#include "platform/InstanceLock.h"

#include <QDir>
#include <memory>

namespace {
// Process-wide: nothing unlocks or closes it before the process ends.
std::unique_ptr<InstanceLock>& heldLock()
{
    static std::unique_ptr<InstanceLock> lock;
    return lock;
}
} // namespace

QCoro::Task<bool> SingleInstance::ensure(QString lockFolder, qint64 processId, Timings timings)
{
    // A repeated call must not compete with the lock this process already holds.
    if (heldLock())
        co_return true;
    SafeFolder::open(lockFolder, SafeFolder::Missing::create);
    const QString path = QDir(lockFolder).filePath(QLatin1String(lockFileName));
    auto lock = std::make_unique<InstanceLock>();
    for (int attempt = 1;; ++attempt) {
        QString error;
        const InstanceLock::Outcome outcome = lock->acquire(path, processId, &error);
        if (outcome == InstanceLock::Outcome::cannotOpen) {
            StartupLog::write(QStringLiteral("Error checking single instance: ") + error);
            co_return true;
        }
        if (outcome == InstanceLock::Outcome::acquired) {
            // The local lock would be destroyed with the coroutine; moving it into the static
            // keeps it for the process.
            heldLock() = std::move(lock);
            StartupLog::write(QStringLiteral("Single instance lock acquired (PID: %1)").arg(processId));
            co_return true;
        }
        // The default 6 attempts have 5 pauses of 250 ms between them, so false comes after about
        // 1.25 seconds.
        if (attempt >= timings.attempts)
            break;
        co_await Async::sleep(timings.retryPause);
    }
    StartupLog::write(QStringLiteral("Another instance is running (lock file locked)"));
    co_return false;
}

bool SingleInstance::isHeld()
{
    return heldLock() && heldLock()->isHeld();
}
