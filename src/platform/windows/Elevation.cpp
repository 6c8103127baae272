/*
 * Builds and runs two PowerShell commands: one asks whether this process has administrator rights,
 * the other asks Windows to start a program elevated. Script text, argument list and run are
 * separate steps, each built on the one before, and both runs go through the caller's
 * CommandRunner.
 */
#include "platform/windows/Elevation.h"

#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"

QString Elevation::administratorCheckScript()
{
    // PowerShell prints True or False, so the answer lies in the output, not in the exit code.
    return QStringLiteral("([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                          ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");
}

QStringList Elevation::administratorCheckArguments()
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), administratorCheckScript()};
}

CommandResult Elevation::checkAdministrator(CommandRunner& runner, Millis timeout)
{
    return runner.runSync(QStringLiteral("powershell"), administratorCheckArguments(), timeout);
}

QString Elevation::startElevatedScript(const QString& programPath)
{
    // A single-quoted literal expands nothing, so "&", "%", "$" and "^" in a path stay text.
    return QStringLiteral("Start-Process -FilePath %1 -Verb RunAs").arg(PowerShell::quote(programPath));
}

QStringList Elevation::startElevatedArguments(const QString& programPath)
{
    return {QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-Command"),
            startElevatedScript(programPath)};
}

QCoro::Task<CommandResult> Elevation::startElevated(CommandRunner& runner, QString programPath, Millis timeout)
{
    const QStringList arguments = startElevatedArguments(programPath);
    // The result describes the PowerShell call, not the elevated program: Start-Process without
    // -Wait does not wait for that program to end.
    co_return co_await runner.run(QStringLiteral("powershell"), arguments, timeout);
}
