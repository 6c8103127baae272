// powershell: the administrator check (the machine's administrator flag) and the elevated
// start of a program (taken unless a fault says the user refused the prompt).
#include "support/windows/SimulatedWindows.h"

namespace {

const QString administratorScript = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");

std::optional<CommandResult> elevationCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.all() == QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), administratorScript})
        return host.output(host.isAdministrator() ? QStringLiteral("True\n") : QStringLiteral("False\n"));
    static const QRegularExpression startElevated(
        QStringLiteral("^Start-Process -FilePath '(?:[^']|'')*' -Verb RunAs$"));
    if (args.size() == 4 && args.at(0) == QLatin1String("-ExecutionPolicy") && args.at(1) == QLatin1String("Bypass")
        && args.at(2) == QLatin1String("-Command") && startElevated.match(args.at(3)).hasMatch())
        return host.output(QString());
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, elevationCommand)
