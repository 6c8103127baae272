// netsh interface ipv4 show route: the IPv4 route table in netsh's columns.
#include "support/windows/SimulatedWindows.h"

namespace {

int prefixLength(const QString& mask)
{
    int bits = 0;
    for (const QString& octet : mask.split(QLatin1Char('.')))
        bits += qPopulationCount(quint8(octet.toUInt()));
    return bits;
}

// The padding widths equal the runs of dashes under the heading. A longer value is not cut but
// pushes the later columns right. One arg() call fills all six places, so a "%1" inside an adapter
// name is not replaced again.
QString row(const QString& publish, const QString& type, int metric, const QString& prefix, int index, const QString& via)
{
    return QStringLiteral("%1  %2  %3  %4  %5  %6\n")
        .arg(publish.leftJustified(7), type.leftJustified(8), QString::number(metric).leftJustified(3),
             prefix.leftJustified(24), QString::number(index).rightJustified(3), via);
}

std::optional<CommandResult> showRouteCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 4 || !args.is(0, QStringLiteral("interface")) || !args.is(1, QStringLiteral("ipv4"))
        || !args.is(2, QStringLiteral("show")) || !args.is(3, QStringLiteral("route")))
        return std::nullopt;
    const QString no = host.text(QStringLiteral("No"), QStringLiteral("否"));
    QString out = QStringLiteral("\n");
    out += host.text(QStringLiteral("Publish  Type      Met  Prefix                    Idx  Gateway/Interface Name\n"),
                     QStringLiteral("发布     类型      跃点数  前缀                    索引  网关/接口名称\n"));
    out += QStringLiteral("-------  --------  ---  ------------------------  ---  ------------------------\n");
    for (const SimRoute& route : host.routes()) {
        const SimAdapter* adapter = host.adapterByIndex(route.interfaceIndex);
        // A route whose adapter is missing or down stays in the host's table but is left out of
        // the listing.
        if (!adapter || !adapter->isUp())
            continue;
        // An on-link route has no next hop, so the last column names the adapter instead.
        const QString via = route.gateway == QLatin1String("On-link") ? adapter->name : route.gateway;
        out += row(no, host.text(QStringLiteral("Manual"), QStringLiteral("手动")), route.metric,
                   route.destination + QLatin1Char('/') + QString::number(prefixLength(route.mask)), route.interfaceIndex, via);
    }
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.isUp() && !adapter.ipv4Address.isEmpty())
            out += row(no, host.text(QStringLiteral("System"), QStringLiteral("系统")), 256,
                       adapter.ipv4Address + QStringLiteral("/32"), adapter.index, adapter.name);
    out += row(no, host.text(QStringLiteral("System"), QStringLiteral("系统")), 256, QStringLiteral("127.0.0.0/8"), 1,
               QStringLiteral("Loopback Pseudo-Interface 1"));
    return host.output(out);
}

} // namespace

QV_SIMULATED_COMMAND(netsh, showRouteCommand)
