/*
 * Runs one update check from the opening of a progress dialog to its outcome, reporting through
 * signals and the console. run awaits _raceCheck, which folds a timeout, a thrown std::exception
 * and an empty answer into the same empty optional, then branches on it. The dialog-closed signal
 * goes out before any notice or update signal. The object can be destroyed while run is suspended,
 * so a guarded pointer is tested after each wait.
 */
#include "ui/shell/ManualUpdateCheck.h"

#include "base/Async.h"
#include "base/Console.h"

#include <QElapsedTimer>
#include <QPointer>

namespace {

void updateLog(const QString& line)
{
    Console::print(QStringLiteral("[UpdateCheck] ") + line);
}

void logResult(const std::optional<UpdateInfo>& result)
{
    if (!result) {
        updateLog(QStringLiteral("Result: updateInfo=null"));
        return;
    }
    updateLog(QStringLiteral("Result: updateInfo=received, updateAvailable=%1, currentVersion=%2, latestVersion=%3, forceUpdate=%4")
                  .arg(result->updateAvailable ? "true" : "false", result->currentVersion, result->latestVersion,
                       result->forceUpdate ? "true" : "false"));
}

} // namespace

ManualUpdateCheck::ManualUpdateCheck(Pick pick, QObject* parent) : QObject(parent), _pick(std::move(pick)) {}

// Static, so it uses no member and can finish after the object that started it is gone.
QCoro::Task<std::optional<UpdateInfo>> ManualUpdateCheck::_raceCheck(Check check, Millis race)
{
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<UpdateInfo> result;
    try {
        auto checking = check();
        auto bounded = Async::withTimeout(std::move(checking), race);
        auto answer = co_await std::move(bounded);
        // Two layers of optional: the outer is empty when time ran out, the inner is the check's
        // own answer and may be empty too. The division gives whole seconds, so 1500 ms is logged
        // as 1.
        if (!answer)
            updateLog(QStringLiteral("TIMEOUT after %1 seconds").arg(race.count() / 1000));
        else
            result = *answer;
    } catch (const std::exception& error) {
        updateLog(QStringLiteral("ERROR: ") + QString::fromUtf8(error.what()));
        updateLog(QStringLiteral("StackTrace: (not available)"));
    }
    updateLog(QStringLiteral("checkForUpdate completed in %1ms").arg(elapsed.elapsed()));
    logResult(result);
    co_return result;
}

QCoro::Task<> ManualUpdateCheck::run(Check check, Millis race, Millis dialogDelay)
{
    // Taken before the first co_await. Once it reads null, neither a signal nor _pick may be used.
    QPointer<ManualUpdateCheck> self(this);
    updateLog(QStringLiteral("_checkForUpdates() called"));
    emit checkingDialogOpened();

    auto racing = _raceCheck(std::move(check), race);
    const std::optional<UpdateInfo> result = co_await std::move(racing);
    if (!self) {
        Console::print(QStringLiteral("[UpdateCheck] Main screen no longer shown, dialog not dismissed"));
        co_return;
    }
    emit checkingDialogClosed();
    updateLog(QStringLiteral("Dialog dismissed"));

    if (!result) {
        emit snackBarRequested(_pick(QStringLiteral("Update check timed out or failed. Please try again later."),
                                     QStringLiteral("检查更新超时或失败，请稍后重试")),
                               QStringLiteral("orange"));
        co_return;
    }
    if (!result->updateAvailable) {
        emit snackBarRequested(_pick(QStringLiteral("You are using the latest version"), QStringLiteral("已是最新版本")),
                               QStringLiteral("green"));
        co_return;
    }
    updateLog(QStringLiteral("Showing update dialog for version ") + result->latestVersion);
    const UpdateInfo found = *result;
    auto pause = Async::sleep(dialogDelay);
    co_await std::move(pause);
    // The object may also have gone during the pause, so the earlier test is not enough.
    if (self)
        emit self->updateFound(found);
}
