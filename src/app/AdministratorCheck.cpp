/*
 * Asks PowerShell whether the current Windows identity holds the Administrator role, and takes a
 * failed run or any unexpected answer as no.
 */
#include "app/AdministratorCheck.h"

#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"

QString AdministratorCheck::script()
{
    return QStringLiteral("([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
                          ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");
}

bool AdministratorCheck::isRunningAsAdministrator()
{
    const auto runner = PlatformContext::current().commandRunner;
    if (!runner)
        return false;
    const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script()};
    const CommandResult result = runner->runSync(QStringLiteral("powershell"), args, Millis(-1));
    // PowerShell prints the boolean as "True" with a line break, so the output is trimmed and
    // lower-cased before the comparison.
    return result.exitCode == 0 && result.stdOutText().trimmed().toLower() == QLatin1String("true");
}
