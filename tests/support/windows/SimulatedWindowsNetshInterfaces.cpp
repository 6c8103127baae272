// netsh interface show interface: the adapters' admin state, state, type and name, as the
// adapter wait after tun2socks' start reads it.
#include "support/windows/SimulatedWindows.h"

namespace {

std::optional<CommandResult> showInterfaces(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 3 || !args.is(0, QStringLiteral("interface")) || !args.is(1, QStringLiteral("show"))
        || !args.is(2, QStringLiteral("interface")))
        return std::nullopt;
    QString out = QStringLiteral("\nAdmin State    State          Type             Interface Name\n"
                                 "-------------------------------------------------------------------------\n");
    for (const SimAdapter& adapter : host.adapters()) {
        const QString admin = adapter.status == QLatin1String("Disabled") ? QStringLiteral("Disabled") : QStringLiteral("Enabled");
        const QString state = adapter.isUp() ? QStringLiteral("Connected") : QStringLiteral("Disconnected");
        out += QStringLiteral("%1%2%3%4\n").arg(admin, -15).arg(state, -15).arg(QStringLiteral("Dedicated"), -17).arg(adapter.name);
    }
    return host.output(out + QLatin1Char('\n'));
}

} // namespace

QV_SIMULATED_COMMAND(netsh, showInterfaces)
