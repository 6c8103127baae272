/*
 * Turns a network snapshot into text lines and builds its comparison, difference and test output
 * on them. Each describe() formats one item, lines() strings the items together, and diff()
 * compares the line lists of two snapshots. Equality compares the fields themselves except for the
 * routes, which it compares as sorted lines. A route field that describe() leaves out would
 * therefore be ignored by equality as well as by diff().
 */
#include "support/windows/SimNetworkSnapshot.h"

#include <QSet>
#include <algorithm>

namespace {
QString describe(const SimAdapter& a)
{
    // Each arg() call fills the lowest place numbers still open, so the calls must keep this
    // order: index takes %1, the six texts take %2 to %7, and metric takes %8.
    return QStringLiteral("adapter #%1 \"%2\" (%3) %4 ipv4=%5/%6 gw=%7 metric=%8 dns=[%9] mac=%10")
        .arg(a.index)
        .arg(a.name, a.description, a.status, a.ipv4Address, a.ipv4Mask, a.gateway)
        .arg(a.metric)
        .arg(a.dnsServers.join(QLatin1Char(',')), a.mac);
}

QString describe(const SimRoute& r)
{
    return QStringLiteral("route %1 mask %2 via %3 if %4 metric %5%6")
        .arg(r.destination, r.mask, r.gateway)
        .arg(r.interfaceIndex)
        .arg(r.metric)
        .arg(r.persistent ? QStringLiteral(" persistent") : QString());
}

QString describe(const SimNrptRule& n)
{
    return QStringLiteral("nrpt %1 namespace=[%2] servers=[%3] comment=\"%4\"")
        .arg(n.name, n.nameSpace.join(QLatin1Char(',')), n.nameServers.join(QLatin1Char(',')), n.comment);
}

QStringList sortedRouteLines(const QList<SimRoute>& routes)
{
    QStringList lines;
    for (const SimRoute& r : routes)
        lines << describe(r);
    // Sorting removes the table order from the comparison but keeps repeats: a route listed twice
    // does not equal the same route listed once.
    lines.sort();
    return lines;
}
} // namespace

bool operator==(const SimNetworkSnapshot& a, const SimNetworkSnapshot& b)
{
    // Adapters and NRPT rules are compared in list order; only the routes may be in a different
    // order.
    return a.adapters == b.adapters && sortedRouteLines(a.routes) == sortedRouteLines(b.routes)
        && a.nrptRules == b.nrptRules && a.internetSettings == b.internetSettings && a.ipv6 == b.ipv6;
}

QStringList SimNetworkSnapshot::lines() const
{
    QStringList out;
    for (const SimAdapter& a : adapters) {
        out << describe(a);
        out << QStringLiteral("ipv6 \"%1\" %2").arg(a.name, a.ipv6Bound ? "bound" : "unbound");
    }
    out << sortedRouteLines(routes);
    for (const SimNrptRule& n : nrptRules)
        out << describe(n);
    for (auto it = internetSettings.cbegin(); it != internetSettings.cend(); ++it)
        out << QStringLiteral("proxy %1 %2 %3").arg(it.key(), it.value().type, it.value().data);
    for (int index : ipv6.defaultRouteInterfaces)
        out << QStringLiteral("ipv6 route ::/0 interface %1").arg(index);
    for (auto it = ipv6.prefixPolicies.cbegin(); it != ipv6.prefixPolicies.cend(); ++it)
        out << QStringLiteral("ipv6 prefixpolicy %1 %2 %3").arg(it.key()).arg(it.value().precedence).arg(it.value().label);
    out << QStringLiteral("ipv6 teredo %1, 6to4 %2, isatap %3").arg(ipv6.teredoState, ipv6.sixToFourState, ipv6.isatapState);
    return out;
}

QString SimNetworkSnapshot::diff(const SimNetworkSnapshot& expected) const
{
    const QStringList mine = lines();
    const QStringList theirs = expected.lines();
    // The sets serve only for lookup. The loops run over the lists, so the output keeps the order
    // of lines().
    const QSet<QString> mineSet(mine.cbegin(), mine.cend());
    const QSet<QString> theirsSet(theirs.cbegin(), theirs.cend());
    QStringList out;
    for (const QString& line : theirs)
        if (!mineSet.contains(line))
            out << QStringLiteral("- ") + line;
    for (const QString& line : mine)
        if (!theirsSet.contains(line))
            out << QStringLiteral("+ ") + line;
    // Equality sees more than the line sets do, such as the order of the NRPT rules. Without this
    // line, unequal snapshots could give an empty text, which callers read as equal.
    if (out.isEmpty() && !(*this == expected))
        out << QStringLiteral("(same items in another order)");
    return out.join(QLatin1Char('\n'));
}

char* toString(const SimNetworkSnapshot& snapshot)
{
    // Qt Test frees the returned text with delete[], so it must come from qstrdup().
    return qstrdup(snapshot.lines().join(QLatin1Char('\n')).toUtf8().constData());
}

SimNetworkSnapshot SimNetworkSnapshot::withoutHostRoutesTo(const QStringList& addresses) const
{
    SimNetworkSnapshot kept = *this;
    // Only the copy is changed. The mask test keeps a wider route that happens to start at one of
    // the addresses.
    kept.routes.removeIf([&addresses](const SimRoute& route) {
        return route.mask == QLatin1String("255.255.255.255") && addresses.contains(route.destination);
    });
    return kept;
}
