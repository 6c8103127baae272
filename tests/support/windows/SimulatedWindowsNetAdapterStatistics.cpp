// powershell Get-NetAdapterStatistics of one adapter as compressed JSON: nothing (exit code 0)
// while the adapter does not exist, as -ErrorAction SilentlyContinue has it.
#include "support/windows/SimulatedWindows.h"

namespace {

std::optional<CommandResult> statisticsCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    static const QRegularExpression form(QStringLiteral(
        "^Get-NetAdapterStatistics -Name '((?:[^']|'')*)' -ErrorAction SilentlyContinue \\| Select-Object -Property "
        "ReceivedBytes,SentBytes \\| ConvertTo-Json -Compress$"));
    const qsizetype at = args.all().indexOf(QStringLiteral("-Command"));
    if (at < 0 || at + 2 != args.size())
        return std::nullopt;
    const QRegularExpressionMatch match = form.match(args.at(int(at) + 1));
    if (!match.hasMatch())
        return std::nullopt;
    const SimAdapter* adapter = host.adapter(match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'")));
    if (!adapter)
        return host.output(QString());
    const SimulatedWindows::AdapterCounters counters = host.adapterCounters(*adapter);
    return host.output(QStringLiteral("{\"ReceivedBytes\":%1,\"SentBytes\":%2}\n").arg(counters.received).arg(counters.sent));
}

} // namespace

QV_SIMULATED_COMMAND(powershell, statisticsCommand)
