/*
 * Checks for administrator rights and restarts the program elevated, both through the current
 * platform's CommandRunner and Elevation. Without a runner each answers false, so a failed check
 * looks the same as having no rights. The check blocks its caller, while the restart is a
 * coroutine.
 */
#include "platform/AdminUtils.h"

#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"
#include "platform/windows/Elevation.h"

#include <QCoreApplication>
#include <memory>

bool AdminUtils::isRunningAsAdministrator()
{
    return isRunningAsAdministrator(Timings());
}

bool AdminUtils::isRunningAsAdministrator(Timings timings)
{
    const std::shared_ptr<CommandRunner> runner = PlatformContext::current().commandRunner;
    if (!runner)
        return false;
    const CommandResult result = Elevation::checkAdministrator(*runner, timings.checkTimeout);
    return result.exitCode == 0 && result.stdOutText().trimmed().toLower() == QLatin1String("true");
}

QCoro::Task<bool> AdminUtils::restartElevated()
{
    const QString executable = QCoreApplication::applicationFilePath();
    co_return co_await restartElevated(executable, Timings());
}

QCoro::Task<bool> AdminUtils::restartElevated(QString executablePath, Timings timings)
{
    if (executablePath.isEmpty())
        co_return false;
    // The local shared_ptr keeps the runner alive while the coroutine is suspended, even if the
    // platform context changes meanwhile.
    const std::shared_ptr<CommandRunner> runner = PlatformContext::current().commandRunner;
    if (!runner)
        co_return false;
    const CommandResult result = co_await Elevation::startElevated(*runner, executablePath, timings.restartTimeout);
    co_return result.exitCode == 0;
}
