// powershell's administrator check: the Windows principal's IsInRole(Administrator).
#include "support/windows/SimulatedWindows.h"

namespace {

std::optional<CommandResult> administratorCheckCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    // Only the last argument is searched, and the call may stand anywhere in it. The empty test
    // has to come first, because constLast() needs a list with an element.
    if (args.all().isEmpty() || !args.all().constLast().contains(QLatin1String(".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)")))
        return std::nullopt;
    return host.output(host.isAdministrator() ? QStringLiteral("True\n") : QStringLiteral("False\n"));
}

} // namespace

QV_SIMULATED_COMMAND(powershell, administratorCheckCommand)
