// PowerShell's route and address cmdlets as the client's scripts use them: the default
// route's interface address, the owner and removal of an address, the interface of a next hop,
// routes added from a prefix file, and the routes to listed prefixes via a next hop with a
// metric, counted or removed.
#include "support/windows/SimPowerShellScript.h"
#include "support/windows/SimulatedWindows.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <bit>

namespace {

// Stands in for PowerShell's -like: the pattern has to cover the whole text and case is ignored,
// so "*tun*" matches "MyTUN0" while "tun" does not. An empty list of patterns matches nothing.
bool likeAny(const QString& text, const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        const QRegularExpression like(QRegularExpression::wildcardToRegularExpression(pattern),
                                      QRegularExpression::CaseInsensitiveOption);
        if (like.match(text).hasMatch())
            return true;
    }
    return false;
}

// Turns down a missing address, the link-local range 169.254 and loopback.
bool usableAddress(const QString& address)
{
    return !address.isEmpty() && !address.startsWith(QLatin1String("169.254")) && !address.startsWith(QLatin1String("127."));
}

// Gives the IPv4 address of the adapter that holds the default route with the lowest metric. Exit
// code 1 means no default route was left after filtering, 2 that the chosen adapter has no usable
// address.
CommandResult defaultRouteInterfaceAddress(SimulatedWindows& host, const SimPowerShellScript& script)
{
    // The excluded names are read from the script itself, one pattern for each -notlike, so the
    // result follows the script's own filter.
    static const QRegularExpression excluded(QStringLiteral("\\$_\\.InterfaceAlias -notlike '((?:[^']|'')*)'"));
    QStringList patterns;
    for (auto it = excluded.globalMatch(script.text()); it.hasNext();)
        patterns << it.next().captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
    QList<SimRoute> defaults;
    for (const SimRoute& route : host.routes()) {
        const SimAdapter* adapter = host.adapterByIndex(route.interfaceIndex);
        // A default route counts only while its adapter exists, is up and is not excluded. The
        // existence test also allows the adapter found after sorting to be used without a null
        // check.
        if (route.destination == QLatin1String("0.0.0.0") && route.mask == QLatin1String("0.0.0.0") && adapter
            && adapter->isUp() && !likeAny(adapter->name, patterns))
            defaults << route;
    }
    if (defaults.isEmpty())
        return host.output(QString(), 1);
    // Stable, so of two routes with the same metric the one earlier in the table wins.
    std::stable_sort(defaults.begin(), defaults.end(), [](const SimRoute& a, const SimRoute& b) { return a.metric < b.metric; });
    const SimAdapter* adapter = host.adapterByIndex(defaults.first().interfaceIndex);
    // Only the best route is tried: a second default route with a good address does not help when
    // the first adapter has none.
    if (!usableAddress(adapter->ipv4Address))
        return host.output(QString(), 2);
    return host.output(adapter->ipv4Address + QLatin1Char('\n'));
}

CommandResult addressOwner(SimulatedWindows& host, const QString& address)
{
    for (const SimAdapter& adapter : host.adapters())
        if (adapter.ipv4Address == address)
            return host.output(adapter.name + QLatin1Char('\n'));
    return host.output(QString());
}

// Clears the address on every adapter that has it, and ends with empty output even when none does.
// Mask and gateway go with the address; the route table is left as it is.
CommandResult removeAddress(SimulatedWindows& host, const QString& address)
{
    for (SimAdapter& adapter : host.adapters())
        if (adapter.ipv4Address == address) {
            adapter.ipv4Address.clear();
            adapter.ipv4Mask.clear();
            adapter.gateway.clear();
        }
    return host.output(QString());
}

// Takes the interface from the first route whose gateway is the next hop and whose adapter is up.
// A route over an adapter that is down is passed over and the search goes on.
std::optional<int> indexForNextHop(SimulatedWindows& host, const QString& nextHop)
{
    for (const SimRoute& route : host.routes())
        if (route.gateway == nextHop)
            if (const SimAdapter* adapter = host.adapterByIndex(route.interfaceIndex); adapter && adapter->isUp())
                return route.interfaceIndex;
    return std::nullopt;
}

// Adds a route for each new IPv4 prefix in the file and prints how many were added. The next hop
// is resolved first, so without an interface for it the result is exit code 2 and the file is not
// opened.
CommandResult addRoutesFromFile(SimulatedWindows& host, const QString& nextHop, const QString& file, int metric)
{
    const std::optional<int> index = indexForNextHop(host, nextHop);
    if (!index)
        return host.output(QString(), 2);
    QFile prefixes(file);
    if (!prefixes.open(QIODevice::ReadOnly))
        return host.error(QStringLiteral("Get-Content : Cannot find path '%1' because it does not exist.\n").arg(file), 1);
    int added = 0;
    // Keys of the routes via the next hop, so a file of thousands of prefixes does not search
    // the table for each.
    QSet<QString> present;
    for (const SimRoute& r : host.routes())
        if (r.gateway == nextHop)
            present.insert(r.destination + QLatin1Char('/') + r.mask);
    for (const QString& line : QString::fromUtf8(prefixes.readAll()).split(QLatin1Char('\n'))) {
        // Trimming removes the carriage return of a Windows line ending. Empty lines, unreadable
        // text and IPv6 prefixes are passed over without an error.
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(line.trimmed());
        if (subnet.first.isNull() || subnet.first.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // Length 24 shifts by 8 and gives 255.255.255.0. Length 0 is handled apart, because
        // shifting a 32-bit value by 32 is undefined in C++.
        const quint32 mask = subnet.second == 0 ? 0u : ~quint32(0) << (32 - subnet.second);
        const SimRoute route{subnet.first.toString(), QHostAddress(mask).toString(), nextHop, *index, metric, false};
        const QString key = route.destination + QLatin1Char('/') + route.mask;
        if (present.contains(key) || (subnet.first.toIPv4Address() & mask) != subnet.first.toIPv4Address())
            continue; // New-NetRoute fails; the script's catch passes over it
        // Recorded at once, so a prefix that stands twice in the file is added and counted once.
        present.insert(key);
        host.routes() << route;
        ++added;
    }
    return host.output(QString::number(added) + QLatin1Char('\n'));
}

// The "destination/prefix length" of each prefix the file lists; nothing when it cannot be read.
std::optional<QSet<QString>> listedPrefixes(const QString& file)
{
    QFile prefixes(file);
    if (!prefixes.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSet<QString> listed;
    // Lines are kept as text, not parsed, so a prefix matches only when it is spelled as prefixOf
    // writes it. A blank line becomes an empty entry, which matches no route.
    for (const QString& line : QString::fromUtf8(prefixes.readAll()).split(QLatin1Char('\n')))
        listed.insert(line.trimmed());
    return listed;
}

QString prefixOf(const SimRoute& route)
{
    const quint32 mask = QHostAddress(route.mask).toIPv4Address();
    return route.destination + QLatin1Char('/') + QString::number(std::popcount(mask));
}

// Counts or removes the routes that addRoutesFromFile can add, found again by next hop, metric and
// the prefixes in the file.
std::optional<CommandResult> listedRoutesVia(SimulatedWindows& host, const SimPowerShellScript& script, int metric)
{
    const std::optional<QString> nextHop = script.literalAfter(QStringLiteral("$gw="));
    const std::optional<QString> file = script.literalAfter(QStringLiteral("Get-Content -LiteralPath "));
    if (!nextHop || !file)
        return std::nullopt;
    const std::optional<QSet<QString>> listed = listedPrefixes(*file);
    if (!listed)
        return host.error(QStringLiteral("Get-Content : Cannot find path '%1' because it does not exist.\n").arg(*file), 1);
    // All three conditions must hold, so a route to a listed prefix with another gateway or metric
    // is neither counted nor removed. Both branches use this one test, so a count and a removal
    // agree on the routes.
    const auto isListed = [&](const SimRoute& r) { return r.gateway == *nextHop && r.metric == metric && listed->contains(prefixOf(r)); };
    if (script.has(QStringLiteral("}).Count")))
        return host.output(QString::number(std::count_if(host.routes().cbegin(), host.routes().cend(), isListed)) + QLatin1Char('\n'));
    if (!script.has(QStringLiteral("| Remove-NetRoute -Confirm:$false")))
        return std::nullopt;
    host.routes().removeIf(isListed);
    return host.output(QString());
}

// Recognises each script by fragments of its text and takes its values from the literals in it. A
// script that fits a branch but lacks a literal it needs gets no answer.
std::optional<CommandResult> netTcpIpScript(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<SimPowerShellScript> script = SimPowerShellScript::of(args);
    if (!script)
        return std::nullopt;
    static const QRegularExpression metricForm(QStringLiteral("RouteMetric (?:-eq )?(\\d+)"));
    // Reads both "RouteMetric 5" and "RouteMetric -eq 5" as 5, using the first occurrence. Without
    // one the capture is empty and the metric is 0.
    const int metric = metricForm.match(script->text()).captured(1).toInt();

    if (script->has(QStringLiteral("Get-NetRoute -DestinationPrefix '0.0.0.0/0'"))
        && script->has(QStringLiteral("Get-NetIPAddress -InterfaceIndex $if")))
        return defaultRouteInterfaceAddress(host, *script);
    if (script->has(QStringLiteral("Get-NetIPAddress -IPAddress"))) {
        const std::optional<QString> address = script->literalAfter(QStringLiteral("-IPAddress "));
        if (!address)
            return std::nullopt;
        if (script->has(QStringLiteral("| Remove-NetIPAddress -Confirm:$false")))
            return removeAddress(host, *address);
        if (script->has(QStringLiteral("-ExpandProperty InterfaceAlias")))
            return addressOwner(host, *address);
        return std::nullopt;
    }
    if (script->has(QStringLiteral("New-NetRoute -DestinationPrefix $p")) && script->has(QStringLiteral("$gw="))) {
        const std::optional<QString> nextHop = script->literalAfter(QStringLiteral("$gw="));
        const std::optional<QString> file = script->literalAfter(QStringLiteral("Get-Content -LiteralPath "));
        if (!nextHop || !file)
            return std::nullopt;
        return addRoutesFromFile(host, *nextHop, *file, metric);
    }
    if (script->has(QStringLiteral("$listed.ContainsKey($_.DestinationPrefix)")))
        return listedRoutesVia(host, *script, metric);
    if (script->has(QStringLiteral("Get-NetRoute -AddressFamily IPv4")) && script->has(QStringLiteral(").ifIndex"))) {
        const std::optional<QString> nextHop = script->literalAfter(QStringLiteral("$_.NextHop -eq "));
        if (!nextHop)
            return std::nullopt;
        const std::optional<int> index = indexForNextHop(host, *nextHop);
        // Without an interface the output is empty and no exit code is passed, whereas
        // addRoutesFromFile ends with 2 in the same case.
        return host.output(index ? QString::number(*index) + QLatin1Char('\n') : QString());
    }
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, netTcpIpScript)
