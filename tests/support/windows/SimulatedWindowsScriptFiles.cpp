// powershell -ExecutionPolicy Bypass -File <script> ...: the client's own scripts.
#include "support/windows/SimulatedWindows.h"

namespace {

// split_tunnel.ps1 keeps its firewall rules to itself; its removal always succeeds here.
std::optional<CommandResult> scriptFileCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() < 4 || args.at(0) != QLatin1String("-ExecutionPolicy") || args.at(1) != QLatin1String("Bypass")
        || args.at(2) != QLatin1String("-File"))
        return std::nullopt;
    const QString script = args.at(3);
    const QStringList scriptArgs = args.all().mid(4);
    if (script.endsWith(QLatin1String("split_tunnel.ps1"))
        && scriptArgs == QStringList{QStringLiteral("-Action"), QStringLiteral("removeall")})
        return host.output(QStringLiteral("Removed all split tunnel rules\n"));
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, scriptFileCommand)
