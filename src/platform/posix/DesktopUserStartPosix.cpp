/*
 * Starts the requested program detached from this process and returns an empty string on success,
 * else QProcess's error text. An empty working directory leaves QProcess's default in place.
 */
#include "platform/qt/DesktopUserStart.h"

#include "platform/ProcessLauncher.h"

#include <QProcess>

QString DesktopUserStart::startDetached(const LaunchRequest& launchRequest)
{
    QProcess process;
    process.setProgram(launchRequest.program);
    process.setArguments(launchRequest.args);
    if (!launchRequest.workingDirectory.isEmpty())
        process.setWorkingDirectory(launchRequest.workingDirectory);
    return process.startDetached() ? QString() : process.errorString();
}
