// powershell Start-Process -Verb RunAs: the elevated start of a program, taken unless a fault
// says the user refused the prompt (the administrator check is SimulatedWindowsAdministrator's).
#include "support/windows/SimulatedWindows.h"

namespace {

std::optional<CommandResult> elevationCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    static const QRegularExpression startElevated(
        QStringLiteral("^Start-Process -FilePath '(?:[^']|'')*' -Verb RunAs$"));
    if (args.size() == 4 && args.at(0) == QLatin1String("-ExecutionPolicy") && args.at(1) == QLatin1String("Bypass")
        && args.at(2) == QLatin1String("-Command") && startElevated.match(args.at(3)).hasMatch())
        return host.output(QString());
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, elevationCommand)
