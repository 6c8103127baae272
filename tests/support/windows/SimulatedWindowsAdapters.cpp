// getmac and ipconfig: the adapters as Windows lists them.
#include "support/windows/SimulatedWindows.h"

namespace {

// Quotes every field, headers included, and adds no line end, so callers append the newline: two
// fields a and b give "a","b".
QString csv(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted << QLatin1Char('"') + field + QLatin1Char('"');
    return quoted.join(QLatin1Char(','));
}

// Fills the last getmac column. Only an adapter that is up shows its device path; the other states
// put a localized phrase in the same place.
QString transportName(const SimulatedWindows& host, const SimAdapter& adapter)
{
    // Has to come before the isUp() test, or a disabled adapter that is also not up would be
    // reported as disconnected.
    if (adapter.status == QLatin1String("Disabled"))
        return host.text(QStringLiteral("Disabled"), QStringLiteral("已禁用"));
    if (!adapter.isUp())
        return host.text(QStringLiteral("Media disconnected"), QStringLiteral("媒体被断开"));
    return QStringLiteral("\\Device\\Tcpip_") + adapter.guid;
}

// Collects the rows first as plain cells, then renders them as CSV or as a fixed-width table. A
// std::nullopt result means the arguments ask for a form this simulation does not cover.
std::optional<CommandResult> getmacCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (!args.positional({QStringLiteral("/fo")}).isEmpty())
        return std::nullopt;
    for (const QString& arg : args.all())
        if (SimCommandArgs::isSwitch(arg) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("fo"))
            && !SimCommandArgs::sameSwitch(arg, QStringLiteral("nh")) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("v")))
            return std::nullopt; // remote machines (/s) and other forms are not modelled
    // Lower-casing lets "/fo CSV" match the comparisons below; without /fo the table layout is
    // used.
    const QString format = args.valueOf(QStringLiteral("/fo")).value_or(QStringLiteral("table")).toLower();
    const bool verbose = args.hasSwitch(QStringLiteral("/v"));
    const bool header = !args.hasSwitch(QStringLiteral("/nh"));
    QList<QStringList> rows;
    // Disabled and disconnected adapters get a row too, unlike in ipconfigCommand, which leaves
    // disabled ones out.
    for (const SimAdapter& adapter : host.adapters()) {
        const QString mac = adapter.mac.isEmpty() ? QStringLiteral("N/A") : adapter.mac;
        // Cell order here must match the titles and the widths below, since the three lists are
        // paired only by position.
        rows << (verbose ? QStringList{adapter.name, adapter.description, mac, transportName(host, adapter)}
                         : QStringList{mac, transportName(host, adapter)});
    }
    const QStringList titles = verbose
        ? QStringList{host.text(QStringLiteral("Connection Name"), QStringLiteral("连接名")),
                      host.text(QStringLiteral("Network Adapter"), QStringLiteral("网络适配器")),
                      host.text(QStringLiteral("Physical Address"), QStringLiteral("物理地址")),
                      host.text(QStringLiteral("Transport Name"), QStringLiteral("传输名称"))}
        : QStringList{host.text(QStringLiteral("Physical Address"), QStringLiteral("物理地址")),
                      host.text(QStringLiteral("Transport Name"), QStringLiteral("传输名称"))};
    QString out;
    // CSV output starts directly with the header or first row; the leading blank line belongs to
    // the table form alone.
    if (format == QLatin1String("csv")) {
        if (header)
            out += csv(titles) + QLatin1Char('\n');
        for (const QStringList& row : rows)
            out += csv(row) + QLatin1Char('\n');
        return host.output(out);
    }
    // Any other format, such as "list", is declined here instead of being rendered as a table.
    if (format != QLatin1String("table"))
        return std::nullopt;
    // One width per column, counted in characters. tableLine indexes this list by cell position,
    // so a new column needs an entry here as well.
    const QList<int> widths = verbose ? QList<int>{15, 15, 19, 58} : QList<int>{19, 58};
    // Cuts or pads each cell to its width and joins with one space: a 17-character MAC is padded
    // to 19, so the next column starts at offset 20. trimmed() drops the padding after the last
    // cell, but it would also strip leading blanks, so the first cell must not be empty if columns
    // are to line up.
    auto tableLine = [&widths](const QStringList& cells) {
        QStringList padded;
        for (int i = 0; i < cells.size(); ++i)
            padded << cells.at(i).left(widths.at(i)).leftJustified(widths.at(i));
        return padded.join(QLatin1Char(' ')).trimmed() + QLatin1Char('\n');
    };
    out += QLatin1Char('\n');
    if (header) {
        out += tableLine(titles);
        // The rule line is built from the widths, not the titles, so it spans the full columns and
        // skips the trimming in tableLine.
        QStringList rules;
        for (int width : widths)
            rules << QString(width, QLatin1Char('='));
        out += rules.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    for (const QStringList& row : rows)
        out += tableLine(row);
    return host.output(out);
}

// The localized prefixes carry their own trailing space. Ethernet leaves the switch and shares the
// final return, which also covers a kind without a case.
QString adapterHeader(const SimulatedWindows& host, const SimAdapter& adapter)
{
    switch (adapter.kind) {
    case SimAdapterKind::Wireless:
        return host.text(QStringLiteral("Wireless LAN adapter "), QStringLiteral("无线局域网适配器 ")) + adapter.name + QLatin1Char(':');
    case SimAdapterKind::Tunnel:
        return host.text(QStringLiteral("Unknown adapter "), QStringLiteral("未知适配器 ")) + adapter.name + QLatin1Char(':');
    case SimAdapterKind::Ethernet:
        break;
    }
    return host.text(QStringLiteral("Ethernet adapter "), QStringLiteral("以太网适配器 ")) + adapter.name + QLatin1Char(':');
}

// Each string is a complete line prefix, with indent, dot leader and colon, so a value can be
// appended directly. labels() fills the fields by position and all are QString, so reordering them
// compiles but mislabels the output.
struct Labels
{
    QString suffix, description, physical, dhcp, autoconfig, ipv6, ipv4, mask, gateway, dns, netbios, media;
};

Labels labels(const SimulatedWindows& host)
{
    if (host.language() == SimulatedWindows::Language::Chinese)
        return {QStringLiteral("   连接特定的 DNS 后缀 . . . . . . . : "), QStringLiteral("   描述. . . . . . . . . . . . . . . : "),
                QStringLiteral("   物理地址. . . . . . . . . . . . . : "), QStringLiteral("   DHCP 已启用 . . . . . . . . . . . : "),
                QStringLiteral("   自动配置已启用. . . . . . . . . . : "), QStringLiteral("   本地链接 IPv6 地址. . . . . . . . : "),
                QStringLiteral("   IPv4 地址 . . . . . . . . . . . . : "), QStringLiteral("   子网掩码  . . . . . . . . . . . . : "),
                QStringLiteral("   默认网关. . . . . . . . . . . . . : "), QStringLiteral("   DNS 服务器  . . . . . . . . . . . : "),
                QStringLiteral("   TCPIP 上的 NetBIOS  . . . . . . . : "), QStringLiteral("   媒体状态  . . . . . . . . . . . . : ")};
    return {QStringLiteral("   Connection-specific DNS Suffix  . : "), QStringLiteral("   Description . . . . . . . . . . . : "),
            QStringLiteral("   Physical Address. . . . . . . . . : "), QStringLiteral("   DHCP Enabled. . . . . . . . . . . : "),
            QStringLiteral("   Autoconfiguration Enabled . . . . : "), QStringLiteral("   Link-local IPv6 Address . . . . . : "),
            QStringLiteral("   IPv4 Address. . . . . . . . . . . : "), QStringLiteral("   Subnet Mask . . . . . . . . . . . : "),
            QStringLiteral("   Default Gateway . . . . . . . . . : "), QStringLiteral("   DNS Servers . . . . . . . . . . . : "),
            QStringLiteral("   NetBIOS over Tcpip. . . . . . . . : "), QStringLiteral("   Media State . . . . . . . . . . . : ")};
}

// Derives a stable address from the adapter index: index 12 gives 0x6e00 + 12 = 6e0c in hex, then
// the decimal zone, so the text ends in ":6e0c%12".
QString linkLocal(const SimAdapter& adapter)
{
    return QStringLiteral("fe80::5c1d:2a3b:4c5d:%1%%2").arg(0x6e00 + adapter.index, 0, 16).arg(adapter.index);
}

// Builds one adapter block, ending in a blank line on both return paths so that blocks can simply
// be concatenated.
QString adapterSection(const SimulatedWindows& host, const SimAdapter& adapter, bool all)
{
    const Labels l = labels(host);
    const QString yes = host.text(QStringLiteral("Yes"), QStringLiteral("是"));
    const QString no = host.text(QStringLiteral("No"), QStringLiteral("否"));
    const QString preferred = host.text(QStringLiteral("(Preferred)"), QStringLiteral("(首选)"));
    QString out = adapterHeader(host, adapter) + QStringLiteral("\n\n");
    // An adapter that is not up returns early, so no address, gateway or DNS lines appear even if
    // those fields are set.
    if (!adapter.isUp()) {
        out += l.media + host.text(QStringLiteral("Media disconnected"), QStringLiteral("媒体已断开连接")) + QLatin1Char('\n');
        out += l.suffix + QLatin1Char('\n');
        if (all) {
            out += l.description + adapter.description + QLatin1Char('\n');
            out += l.physical + adapter.mac + QLatin1Char('\n');
            out += l.dhcp + (adapter.dhcp ? yes : no) + QLatin1Char('\n');
            out += l.autoconfig + yes + QLatin1Char('\n');
        }
        return out + QLatin1Char('\n');
    }
    out += l.suffix + QLatin1Char('\n');
    if (all) {
        out += l.description + adapter.description + QLatin1Char('\n');
        // An adapter that is up but has no MAC loses the whole line here, while getmacCommand
        // keeps its row and prints N/A.
        if (!adapter.mac.isEmpty())
            out += l.physical + adapter.mac + QLatin1Char('\n');
        out += l.dhcp + (adapter.dhcp ? yes : no) + QLatin1Char('\n');
        out += l.autoconfig + yes + QLatin1Char('\n');
    }
    // The "(Preferred)" mark is added only in the detailed form, here and for IPv4.
    if (adapter.ipv6Bound)
        out += l.ipv6 + linkLocal(adapter) + (all ? preferred : QString()) + QLatin1Char('\n');
    if (!adapter.ipv4Address.isEmpty()) {
        out += l.ipv4 + adapter.ipv4Address + (all ? preferred : QString()) + QLatin1Char('\n');
        out += l.mask + adapter.ipv4Mask + QLatin1Char('\n');
    }
    // Printed even when no gateway is set, leaving the label with an empty value.
    out += l.gateway + adapter.gateway + QLatin1Char('\n');
    if (all) {
        // Further servers sit under the first: the English label is 39 characters long, so the
        // second server follows 39 spaces. Taking the size from the label keeps this right for
        // either language.
        const QString indent(l.dns.size(), QLatin1Char(' '));
        for (int i = 0; i < adapter.dnsServers.size(); ++i)
            out += (i == 0 ? l.dns : indent) + adapter.dnsServers.at(i) + QLatin1Char('\n');
        // The loop prints nothing for an empty list, so the bare label is written here.
        if (adapter.dnsServers.isEmpty())
            out += l.dns + QLatin1Char('\n');
        out += l.netbios + host.text(QStringLiteral("Enabled"), QStringLiteral("已启用")) + QLatin1Char('\n');
    }
    return out + QLatin1Char('\n');
}

// Used only for /all. The closing blank line separates it from the first adapter block.
QString hostSection(SimulatedWindows& host)
{
    if (host.language() == SimulatedWindows::Language::Chinese)
        return QStringLiteral("   主机名  . . . . . . . . . . . . . : %1\n"
                              "   主 DNS 后缀 . . . . . . . . . . . : \n"
                              "   节点类型  . . . . . . . . . . . . : 混合\n"
                              "   IP 路由已启用 . . . . . . . . . . : 否\n"
                              "   WINS 代理已启用 . . . . . . . . . : 否\n\n")
            .arg(host.hostName());
    return QStringLiteral("   Host Name . . . . . . . . . . . . : %1\n"
                          "   Primary Dns Suffix  . . . . . . . : \n"
                          "   Node Type . . . . . . . . . . . . : Hybrid\n"
                          "   IP Routing Enabled. . . . . . . . : No\n"
                          "   WINS Proxy Enabled. . . . . . . . : No\n\n")
        .arg(host.hostName());
}

// Accepts no arguments, or exactly one of flushdns and all; combining the two fails both size
// checks and yields std::nullopt.
std::optional<CommandResult> ipconfigCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    const QString title = QStringLiteral("\n") + host.text(QStringLiteral("Windows IP Configuration"), QStringLiteral("Windows IP 配置")) + QStringLiteral("\n\n");
    // Only the success message is produced; no simulated state is changed.
    if (args.size() == 1 && args.hasSwitch(QStringLiteral("flushdns")))
        return host.output(title + host.text(QStringLiteral("Successfully flushed the DNS Resolver Cache.\n"),
                                             QStringLiteral("已成功刷新 DNS 解析缓存。\n")));
    const bool all = args.size() == 1 && args.hasSwitch(QStringLiteral("all"));
    if (!args.isEmpty() && !all)
        return std::nullopt;
    // The title already ends in a blank line, so the short form has two before the first adapter,
    // while /all puts the host block there.
    QString out = title + (all ? hostSection(host) : QStringLiteral("\n"));
    // Disabled adapters are left out entirely; ones that are merely down still get their "Media
    // disconnected" block.
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.status != QLatin1String("Disabled"))
            out += adapterSection(host, adapter, all);
    return host.output(out);
}

} // namespace

// The handlers have internal linkage, so they must be hooked up in this same source file; other
// files cannot name them.
QV_SIMULATED_COMMAND(getmac, getmacCommand)
QV_SIMULATED_COMMAND(ipconfig, ipconfigCommand)
