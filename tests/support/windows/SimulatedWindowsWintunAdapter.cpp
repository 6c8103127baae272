// The commands around the tunnel's own Wintun adapter: the live-adapter lookup, the address set
// by New-NetIPAddress (with netsh as its fallback, SimulatedWindowsTunInterface), DNS back to
// DHCP, the IPv4 interface listing and the restart of a physical adapter as the last resort.
#include "support/windows/SimPowerShellScript.h"
#include "support/windows/SimulatedWindows.h"

#include <QRegularExpression>

namespace {

// Follows PowerShell's -like: the pattern must cover the whole text and case is ignored, so
// 'wintun*' matches "Wintun Tunnel" but not "My Wintun".
bool like(const QString& text, const QString& pattern)
{
    const QRegularExpression form(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
    return form.match(text).hasMatch();
}

// Collects the single-quoted literal after each occurrence of the marker, in script order. A
// doubled quote inside a literal stands for one quote, so 'a''b' is read as a'b.
QStringList literalsMatching(const QString& script, const QString& marker)
{
    // The marker is escaped because the callers pass text such as "$_.Name", whose dollar sign and
    // dot would otherwise act as regular expression syntax.
    const QRegularExpression form(QRegularExpression::escape(marker) + QStringLiteral("'((?:[^']|'')*)'"));
    QStringList found;
    for (auto it = form.globalMatch(script); it.hasNext();)
        found << it.next().captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
    return found;
}

// Turns a prefix length into a dotted mask: 24 leaves the top 24 bits set and gives 255.255.255.0.
QString mask(int prefixLength)
{
    // Zero has its own branch because shifting a 32-bit value by 32 is undefined in C++.
    const quint32 bits = prefixLength <= 0 ? 0 : ~quint32(0) << (32 - prefixLength);
    return QStringLiteral("%1.%2.%3.%4").arg(bits >> 24).arg((bits >> 16) & 255).arg((bits >> 8) & 255).arg(bits & 255);
}

// Looks in two passes, so an adapter that is up and has the exact name wins over one that matches
// just by description, wherever they stand in the host's list. With no match the output is empty
// and still not an error.
CommandResult liveAdapterIndex(SimulatedWindows& host, const SimPowerShellScript& script)
{
    const std::optional<QString> name = script.literalAfter(QStringLiteral("Get-NetAdapter -Name "));
    const QStringList patterns = literalsMatching(script.text(), QStringLiteral("$_.InterfaceDescription -like "));
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.isUp() && name && adapter.name.compare(*name, Qt::CaseInsensitive) == 0)
            return host.output(QString::number(adapter.index) + QLatin1Char('\n'));
    // Adapters are the outer loop: the first adapter to fit any pattern is taken, even if a later
    // adapter fits an earlier pattern.
    for (const SimAdapter& adapter : host.adapters())
        for (const QString& pattern : patterns)
            if (adapter.isUp() && like(adapter.description, pattern))
                return host.output(QString::number(adapter.index) + QLatin1Char('\n'));
    return host.output(QString());
}

// The removal in the script needs no step of its own: an adapter holds one IPv4 address, and
// writing the new one replaces the old.
CommandResult replaceAddress(SimulatedWindows& host, const SimPowerShellScript& script)
{
    static const QRegularExpression form(
        QStringLiteral("New-NetIPAddress -InterfaceIndex (\\d+) -IPAddress '([^']*)' -PrefixLength (\\d+) -ErrorAction Stop"));
    const QRegularExpressionMatch match = form.match(script.text());
    // A script that does not fit the form and an index the host does not know both end in a null
    // adapter and take the same error path. In the first case the captured index is empty.
    SimAdapter* adapter = match.hasMatch() ? host.adapterByIndex(match.captured(1).toInt()) : nullptr;
    if (!adapter)
        return host.error(host.text(QStringLiteral("New-NetIPAddress : No MSFT_NetIPInterface objects found with property "
                                                   "'InterfaceIndex' equal to '%1'.")
                                        .arg(match.captured(1)),
                                    QStringLiteral("New-NetIPAddress : 找不到属性“InterfaceIndex”等于“%1”的 "
                                                   "MSFT_NetIPInterface 对象。")
                                        .arg(match.captured(1))));
    adapter->ipv4Address = match.captured(2);
    adapter->ipv4Mask = mask(match.captured(3).toInt());
    adapter->dhcp = false;
    return host.output(QStringLiteral("\nIPAddress         : %1\nInterfaceIndex    : %2\nPrefixLength      : %3\n")
                           .arg(adapter->ipv4Address)
                           .arg(adapter->index)
                           .arg(match.captured(3)));
}

// Picks the first adapter that is up and is ruled out by neither the script's -ne names nor its
// -notlike patterns. Just that one is reported, and the output is empty if none is left.
CommandResult restartAdapter(SimulatedWindows& host, const SimPowerShellScript& script)
{
    const QStringList names = literalsMatching(script.text(), QStringLiteral("$_.Name -ne "));
    const QStringList patterns = literalsMatching(script.text(), QStringLiteral("$_.InterfaceDescription -notlike "));
    for (const SimAdapter& adapter : host.adapters()) {
        // Starting from the up state lets the loops below only add reasons to exclude; none of
        // them can bring an adapter back.
        bool excluded = !adapter.isUp();
        for (const QString& name : names)
            excluded = excluded || adapter.name.compare(name, Qt::CaseInsensitive) == 0;
        for (const QString& pattern : patterns)
            excluded = excluded || like(adapter.description, pattern);
        if (!excluded) // a restart brings the adapter back as it was
            return host.output(QStringLiteral("Restarting adapter: ") + adapter.name + QLatin1Char('\n'));
    }
    return host.output(QString());
}

// Recognises a script by fragments of its text, so a change to the wording of the script it
// simulates must be matched here. A script that fits no pair of fragments gives nullopt, not an
// error.
std::optional<CommandResult> wintunAdapterScript(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<SimPowerShellScript> script = SimPowerShellScript::of(args);
    if (!script)
        return std::nullopt;
    if (script->has(QStringLiteral("$a = Get-NetAdapter -Name ")) && script->has(QStringLiteral("if ($a) { $a.ifIndex }")))
        return liveAdapterIndex(host, *script);
    if (script->has(QStringLiteral("Remove-NetIPAddress -InterfaceIndex ")) && script->has(QStringLiteral("New-NetIPAddress")))
        return replaceAddress(host, *script);
    if (script->has(QStringLiteral("Restart-NetAdapter -Name $adapter.Name -Confirm:$false")))
        return restartAdapter(host, *script);
    return std::nullopt;
}

// Builds the table with fixed column widths that must stay in step with the heading and its
// dashes: index 3, metric 12, MTU 12, two spaces, state padded to 12, two spaces, then the name.
// The loopback row is written out by hand ahead of the host's adapters.
QString interfaceListing(SimulatedWindows& host)
{
    QString out = QStringLiteral("\nIdx     Met         MTU          %1                %2\n")
                      .arg(host.text(QStringLiteral("State"), QStringLiteral("状态")),
                           host.text(QStringLiteral("Name"), QStringLiteral("名称")))
        + QStringLiteral("---  ----------  ----------  ------------  ---------------------------\n");
    out += QStringLiteral("  1          75  4294967295  %1  Loopback Pseudo-Interface 1\n")
               .arg(host.text(QStringLiteral("connected"), QStringLiteral("已连接")));
    for (const SimAdapter& adapter : host.adapters()) {
        // Disabled adapters are left out of the listing. Any other adapter that is not up is still
        // listed, as disconnected.
        if (adapter.status == QLatin1String("Disabled"))
            continue;
        const QString state = adapter.isUp() ? host.text(QStringLiteral("connected"), QStringLiteral("已连接"))
                                             : host.text(QStringLiteral("disconnected"), QStringLiteral("已断开连接"));
        out += QString::number(adapter.index).rightJustified(3) + QString::number(adapter.metric).rightJustified(12)
            + QString::number(adapter.mtu).rightJustified(12) + QStringLiteral("  ") + state.leftJustified(12)
            + QStringLiteral("  ") + adapter.name + QLatin1Char('\n');
    }
    return out + QLatin1Char('\n');
}

// Both forms are checked by their exact argument count first, so a call with an extra option falls
// through to nullopt.
std::optional<CommandResult> netshWintunCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() == 4 && args.is(0, QStringLiteral("interface")) && args.is(1, QStringLiteral("ipv4"))
        && args.is(2, QStringLiteral("show")) && args.is(3, QStringLiteral("interface")))
        return host.output(interfaceListing(host));
    // interface ip set dns name=X dhcp
    if (args.size() == 6 && args.is(0, QStringLiteral("interface")) && args.is(1, QStringLiteral("ip"))
        && args.is(2, QStringLiteral("set")) && args.is(3, QStringLiteral("dns")) && args.is(5, QStringLiteral("dhcp"))) {
        // The interface may be given as name=X or as a bare X; mid(5) drops the five characters of
        // "name=".
        const QString name = args.at(4).startsWith(QLatin1String("name="), Qt::CaseInsensitive) ? args.at(4).mid(5) : args.at(4);
        SimAdapter* adapter = host.adapter(name);
        if (!adapter)
            return host.output(host.text(QStringLiteral("The interface %1 was not found.\n\n").arg(name),
                                         QStringLiteral("找不到接口 %1。\n\n").arg(name)),
                               1);
        // Just the DNS servers are reset; the adapter's address, mask and dhcp flag stay as they
        // were.
        adapter->dnsServers.clear(); // the servers DHCP hands out are not modelled
        return host.output(QStringLiteral("\n"));
    }
    return std::nullopt;
}

} // namespace

// The two handlers share no state of their own: what the PowerShell one writes to an adapter is
// seen by the netsh one through the host.
QV_SIMULATED_COMMAND(powershell, wintunAdapterScript)
QV_SIMULATED_COMMAND(netsh, netshWintunCommand)
