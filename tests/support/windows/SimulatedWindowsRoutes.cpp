// route.exe: print, add and delete on the IPv4 route table. route.exe writes every message,
// its failures included, to standard output.
#include "support/windows/SimulatedWindows.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Parses route.exe's print, add and delete and applies them to the host's stored routes.
// routeCommand strips the leading switches and passes the remaining words to one of three
// functions. Print merges the stored routes with rows worked out from the adapters, while add and
// delete touch only the stored ones. Addresses are turned into numbers for masking and sorting and
// back into dotted text for storing, because routes are compared as text. A form that is not
// modelled gives nullopt, and failures go to standard output with exit code 1.
std::optional<quint32> dottedQuad(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 value = 0;
    for (int i = 1; i <= 4; ++i) {
        const int octet = match.captured(i).toInt();
        // The pattern admits up to three digits, so 256 to 999 have to be refused here.
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | quint32(octet);
    }
    return value;
}

QString quadText(quint32 value)
{
    return QHostAddress(value).toString();
}

struct PrintedRoute
{
    quint32 destination;
    quint32 mask;
    QString gateway;
    QString interfaceAddress;
    int metric;
};

QString interfaceAddress(const SimAdapter& adapter)
{
    // A Wintun adapter without a static address carries an APIPA one.
    return adapter.ipv4Address.isEmpty() ? QStringLiteral("169.254.%1.1").arg(adapter.index) : adapter.ipv4Address;
}

// Builds the table afresh on each call: stored routes on adapters that are up, fixed loopback
// rows, then the rows each up adapter brings by itself. None of the built rows is written back to
// the host.
QList<PrintedRoute> activeRoutes(SimulatedWindows& host)
{
    const QString onLink = host.text(QStringLiteral("On-link"), QStringLiteral("在链路上"));
    const QString loopback = QStringLiteral("127.0.0.1");
    QList<PrintedRoute> routes;
    for (const SimRoute& route : host.routes()) {
        const SimAdapter* adapter = host.adapterByIndex(route.interfaceIndex);
        if (!adapter || !adapter->isUp())
            continue;
        // The printed metric is the sum of route and adapter: a route with 5 on an adapter with 25
        // shows 30. The stored route keeps its 5.
        routes << PrintedRoute{dottedQuad(route.destination).value_or(0), dottedQuad(route.mask).value_or(0),
                               route.gateway == QLatin1String("On-link") ? onLink : route.gateway,
                               interfaceAddress(*adapter), route.metric + adapter->metric};
    }
    auto addOnLink = [&](const QString& destination, const QString& mask, const QString& address, int metric) {
        routes << PrintedRoute{dottedQuad(destination).value_or(0), dottedQuad(mask).value_or(0), onLink, address, metric};
    };
    // The loopback rows do not depend on any adapter, so the table holds these five even when all
    // adapters are down.
    addOnLink(QStringLiteral("127.0.0.0"), QStringLiteral("255.0.0.0"), loopback, 331);
    addOnLink(QStringLiteral("127.0.0.1"), QStringLiteral("255.255.255.255"), loopback, 331);
    addOnLink(QStringLiteral("127.255.255.255"), QStringLiteral("255.255.255.255"), loopback, 331);
    addOnLink(QStringLiteral("224.0.0.0"), QStringLiteral("240.0.0.0"), loopback, 331);
    addOnLink(QStringLiteral("255.255.255.255"), QStringLiteral("255.255.255.255"), loopback, 331);
    for (const SimAdapter& adapter : host.adapters()) {
        if (!adapter.isUp())
            continue;
        const QString address = interfaceAddress(adapter);
        // On-link rows start from 256, so an adapter with metric 25 shows 281.
        const int metric = 256 + adapter.metric;
        const quint32 ip = dottedQuad(address).value_or(0);
        // An adapter without an address of its own uses 169.254.x.1 and so gets a /16 mask. One
        // with an address but an unreadable mask is treated as a /24.
        const quint32 mask = adapter.ipv4Address.isEmpty() ? 0xFFFF0000u : dottedQuad(adapter.ipv4Mask).value_or(0xFFFFFF00u);
        addOnLink(quadText(ip & mask), quadText(mask), address, metric);
        addOnLink(address, QStringLiteral("255.255.255.255"), address, metric);
        // Setting all the host bits gives the broadcast address of the subnet.
        addOnLink(quadText((ip & mask) | ~mask), QStringLiteral("255.255.255.255"), address, metric);
        addOnLink(QStringLiteral("224.0.0.0"), QStringLiteral("240.0.0.0"), address, metric);
        addOnLink(QStringLiteral("255.255.255.255"), QStringLiteral("255.255.255.255"), address, metric);
    }
    // Sorted by destination, then mask, then metric, which puts a default route at the top. Equal
    // rows keep the order they were added in, so stored routes stay ahead of built ones.
    std::stable_sort(routes.begin(), routes.end(), [](const PrintedRoute& a, const PrintedRoute& b) {
        return std::tie(a.destination, a.mask, a.metric) < std::tie(b.destination, b.mask, b.metric);
    });
    return routes;
}

// Lists adapters that are down as well and leaves out only disabled ones, so an interface can
// appear here without having any active route.
QString interfaceList(SimulatedWindows& host)
{
    const QString rule = QString(75, QLatin1Char('=')) + QLatin1Char('\n');
    QString out = rule + host.text(QStringLiteral("Interface List"), QStringLiteral("接口列表")) + QLatin1Char('\n');
    for (const SimAdapter& adapter : host.adapters()) {
        if (adapter.status == QLatin1String("Disabled"))
            continue;
        const QString index = QString::number(adapter.index).rightJustified(3);
        // Both forms put the description in the same column: 3 dots, 17 characters of address and
        // the 7 of " ......" make the same 27 as the plain run of dots.
        if (adapter.mac.isEmpty())
            out += index + QString(27, QLatin1Char('.')) + adapter.description + QLatin1Char('\n');
        else
            out += index + QStringLiteral("...") + adapter.mac.toLower().replace(QLatin1Char('-'), QLatin1Char(' '))
                + QStringLiteral(" ......") + adapter.description + QLatin1Char('\n');
    }
    // The loopback interface is not among the host's adapters, so its line is added by hand with
    // index 1.
    out += QStringLiteral("  1") + QString(27, QLatin1Char('.')) + QStringLiteral("Software Loopback Interface 1\n");
    return out + rule;
}

std::optional<CommandResult> print(SimulatedWindows& host, const SimCommandArgs& args)
{
    bool ipv4Only = false;
    QString filter = QStringLiteral("*");
    // Starts at 1 because word 0 is "print" itself. One destination filter may follow; a second
    // word after it, or a switch other than -4, declines the command.
    for (int i = 1; i < args.size(); ++i) {
        if (SimCommandArgs::sameSwitch(args.at(i), QStringLiteral("4")))
            ipv4Only = true;
        else if (!SimCommandArgs::isSwitch(args.at(i)) && filter == QLatin1String("*"))
            filter = args.at(i);
        else
            return std::nullopt;
    }
    const QRegularExpression wanted(QRegularExpression::wildcardToRegularExpression(filter));
    const QString rule = QString(75, QLatin1Char('=')) + QLatin1Char('\n');
    QString out = interfaceList(host);
    out += QLatin1Char('\n') + host.text(QStringLiteral("IPv4 Route Table"), QStringLiteral("IPv4 路由表")) + QLatin1Char('\n');
    out += rule + host.text(QStringLiteral("Active Routes:\n"), QStringLiteral("活动路由:\n"));
    out += host.text(QStringLiteral("Network Destination        Netmask          Gateway       Interface  Metric\n"),
                     QStringLiteral("网络目标        网络掩码          网关       接口   跃点数\n"));
    for (const PrintedRoute& r : activeRoutes(host)) {
        if (!wanted.match(quadText(r.destination)).hasMatch())
            continue;
        // route.exe prints the on-link word one column further left than an address.
        const bool onLinkRow = !dottedQuad(r.gateway);
        // The two widths balance out: 16 + 18 equals 17 + 17, so the interface and metric columns
        // end in the same place on both kinds of row.
        out += quadText(r.destination).rightJustified(17) + quadText(r.mask).rightJustified(17)
            + r.gateway.rightJustified(onLinkRow ? 16 : 17) + r.interfaceAddress.rightJustified(onLinkRow ? 18 : 17)
            + QString::number(r.metric).rightJustified(7) + QLatin1Char('\n');
    }
    out += rule + host.text(QStringLiteral("Persistent Routes:\n"), QStringLiteral("永久路由:\n"));
    // Taken from the stored routes and not from activeRoutes, so a persistent route shows here
    // even while its adapter is down. The metric is the route's own, without the adapter's share,
    // and 0 prints as Default.
    QString persistent;
    for (const SimRoute& r : host.routes())
        if (r.persistent && wanted.match(r.destination).hasMatch())
            persistent += r.destination.rightJustified(17) + r.mask.rightJustified(17) + r.gateway.rightJustified(17)
                + QStringLiteral("  ") + (r.metric == 0 ? host.text(QStringLiteral("Default"), QStringLiteral("默认")) : QString::number(r.metric))
                + QLatin1Char('\n');
    if (persistent.isEmpty())
        out += host.text(QStringLiteral("  None\n"), QStringLiteral("  无\n"));
    else
        out += host.text(QStringLiteral("  Network Address          Netmask  Gateway Address  Metric\n"),
                         QStringLiteral("  网络地址          网络掩码  网关地址  跃点数\n"))
            + persistent;
    // The IPv6 part is fixed text with a single loopback route, so neither the filter nor the
    // adapters affect it. -4 leaves it out.
    if (!ipv4Only)
        out += QLatin1Char('\n') + host.text(QStringLiteral("IPv6 Route Table"), QStringLiteral("IPv6 路由表")) + QLatin1Char('\n')
            + rule + host.text(QStringLiteral("Active Routes:\n"), QStringLiteral("活动路由:\n"))
            + host.text(QStringLiteral(" If Metric Network Destination      Gateway\n"), QStringLiteral(" 接口跃点数网络目标                网关\n"))
            + QStringLiteral("  1    331 ::1/128                  ") + host.text(QStringLiteral("On-link"), QStringLiteral("在链路上"))
            + QLatin1Char('\n') + rule + host.text(QStringLiteral("Persistent Routes:\n  None\n"), QStringLiteral("永久路由:\n  无\n"));
    return host.output(out);
}

// Adds the opening words that fit an addition or a deletion. The text goes to standard output, so
// the exit code of 1 is the sign of failure that callers can test.
CommandResult failure(const SimulatedWindows& host, bool adding, const QString& english, const QString& chinese)
{
    return host.output(adding ? host.text(QStringLiteral("The route addition failed: ") + english + QLatin1Char('\n'),
                                          QStringLiteral("路由添加失败: ") + chinese + QLatin1Char('\n'))
                              : host.text(QStringLiteral("The route deletion failed: ") + english + QLatin1Char('\n'),
                                          QStringLiteral("路由删除失败: ") + chinese + QLatin1Char('\n')),
                       1);
}

CommandResult elevationNeeded(const SimulatedWindows& host)
{
    return host.output(host.text(QStringLiteral("The requested operation requires elevation.\n"),
                                 QStringLiteral("请求的操作需要提升。\n")),
                       1);
}

CommandResult ok(const SimulatedWindows& host)
{
    return host.output(host.text(QStringLiteral(" OK!\n"), QStringLiteral(" 操作完成!\n")));
}

// "add" dest [MASK m] gateway [METRIC n] [IF i], after the leading switches.
std::optional<CommandResult> add(SimulatedWindows& host, const QStringList& words, bool persistent)
{
    // A destination and one more word are the least that can be parsed.
    if (words.size() < 2)
        return std::nullopt;
    const QString destination = words.at(0);
    // Without MASK the route is for a single host.
    QString mask = QStringLiteral("255.255.255.255");
    int at = 1;
    if (words.at(at).compare(QLatin1String("mask"), Qt::CaseInsensitive) == 0) {
        // After "mask" both its value and a gateway must follow: with at = 1 that takes 4 words.
        if (words.size() < at + 3)
            return std::nullopt;
        mask = words.at(at + 1);
        at += 2;
    }
    const QString gateway = words.at(at++);
    std::optional<int> metric;
    std::optional<int> interfaceIndex;
    // The options come in pairs of name and number, in any order, and a repeated one overrides the
    // earlier. The value is tested before the name, so an unknown option with a bad number gives
    // the bad value message.
    for (; at + 1 < words.size(); at += 2) {
        bool numeric = false;
        const int value = words.at(at + 1).toInt(&numeric);
        if (!numeric)
            return host.output(QStringLiteral("route: bad value for %1 %2\n").arg(words.at(at), words.at(at + 1)), 1);
        if (words.at(at).compare(QLatin1String("metric"), Qt::CaseInsensitive) == 0)
            metric = value;
        else if (words.at(at).compare(QLatin1String("if"), Qt::CaseInsensitive) == 0)
            interfaceIndex = value;
        else
            return std::nullopt;
    }
    // A word without a partner, such as a final "metric", stops the loop early and is caught here.
    if (at != words.size())
        return std::nullopt;

    // The addresses are checked only once the whole line has parsed, so a form that is not
    // modelled is declined before any message about an address.
    const std::optional<quint32> dest = dottedQuad(destination);
    const std::optional<quint32> netmask = dottedQuad(mask);
    if (!dest)
        return host.output(QStringLiteral("route: bad destination address %1\n").arg(destination), 1);
    if (!netmask)
        return host.output(QStringLiteral("route: bad mask %1\n").arg(mask), 1);
    if (!dottedQuad(gateway))
        return host.output(QStringLiteral("route: bad gateway address %1\n").arg(gateway), 1);
    if ((*dest & *netmask) != *dest)
        return failure(host, true, QStringLiteral("The specified mask parameter is invalid. (Destination & Mask) != Destination."),
                       QStringLiteral("指定的掩码参数无效。(目标 & 掩码) != 目标。"));
    // Elevation comes after the syntax checks but before the adapter lookup, so an ordinary user
    // learns of a bad address first, but not of a missing interface.
    if (!host.isAdministrator())
        return elevationNeeded(host);
    // An explicit IF decides the adapter alone; otherwise the host picks one from the gateway. The
    // two ways fail with different messages, which is why they are tested apart.
    const SimAdapter* adapter = interfaceIndex ? host.adapterByIndex(*interfaceIndex) : host.adapterForAddress(gateway);
    if (interfaceIndex && (!adapter || !adapter->isUp()))
        return failure(host, true, QStringLiteral("Element not found."), QStringLiteral("找不到元素。"));
    if (!adapter)
        return failure(host, true, QStringLiteral("The parameter is incorrect."), QStringLiteral("参数错误。"));
    // The addresses are written back from their numbers so that equal routes have equal text,
    // which the comparison below and the one in remove depend on. A metric that was not given is
    // stored as 0.
    const SimRoute route{quadText(*dest), quadText(*netmask), gateway, adapter->index, metric.value_or(0), persistent};
    // Metric and persistence are not part of a route's identity, so adding the same route with
    // another metric is refused and the old one stays as it was.
    for (const SimRoute& existing : host.routes())
        if (existing.destination == route.destination && existing.mask == route.mask && existing.gateway == route.gateway
            && existing.interfaceIndex == route.interfaceIndex)
            return failure(host, true, QStringLiteral("The object already exists."), QStringLiteral("对象已存在。"));
    host.routes() << route;
    return ok(host);
}

// "delete" dest [MASK m] [gateway] [IF i]
std::optional<CommandResult> remove(SimulatedWindows& host, const QStringList& words)
{
    if (words.isEmpty())
        return std::nullopt;
    // route.exe takes wildcards in the destination; a plain address compares as text (a delete
    // of each of thousands of routes would otherwise match a pattern against the whole table).
    const QString pattern = words.at(0);
    const bool wildcard = pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
    // Left empty for a plain address, since the removal below then compares text and does not use
    // it.
    const QRegularExpression destination(wildcard ? QRegularExpression::wildcardToRegularExpression(pattern) : QString());
    QString mask;
    QString gateway;
    int at = 1;
    if (at < words.size() && words.at(at).compare(QLatin1String("mask"), Qt::CaseInsensitive) == 0) {
        // Unlike add, only the mask's value has to follow here, because a delete may leave out the
        // gateway.
        if (at + 1 >= words.size())
            return std::nullopt;
        mask = words.at(at + 1);
        at += 2;
    }
    // The gateway has no keyword: whatever stands here and is not "if" is taken as the gateway.
    if (at < words.size() && words.at(at).compare(QLatin1String("if"), Qt::CaseInsensitive) != 0)
        gateway = words.at(at++);
    std::optional<int> interfaceIndex;
    if (at + 1 < words.size() && words.at(at).compare(QLatin1String("if"), Qt::CaseInsensitive) == 0) {
        bool numeric = false;
        interfaceIndex = words.at(at + 1).toInt(&numeric);
        if (!numeric)
            return host.output(QStringLiteral("route: bad value for %1 %2\n").arg(words.at(at), words.at(at + 1)), 1);
        at += 2;
    }
    // Words left over, such as an "if" without a number or anything after its value, decline the
    // command before a route is touched.
    if (at != words.size())
        return std::nullopt;
    if (!host.isAdministrator())
        return elevationNeeded(host);
    // Parts that were not given match everything, so a bare destination removes its routes through
    // every gateway and interface. Only stored routes are searched, so the loopback and adapter
    // rows that print shows cannot be deleted.
    const qsizetype removed = host.routes().removeIf([&](const SimRoute& r) {
        return (wildcard ? destination.match(r.destination).hasMatch() : r.destination == pattern)
            && (mask.isEmpty() || r.mask == mask)
            && (gateway.isEmpty() || r.gateway == gateway)
            && (!interfaceIndex || r.interfaceIndex == *interfaceIndex);
    });
    // Removing one route or many gives the same OK; only zero is a failure.
    if (removed == 0)
        return failure(host, false, QStringLiteral("Element not found."), QStringLiteral("找不到元素。"));
    return ok(host);
}

std::optional<CommandResult> routeCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    bool persistent = false;
    int at = 0;
    // Only switches before the verb are read here. A -4 after "print" is left for print to handle,
    // and -p matters only to add.
    for (; at < args.size() && SimCommandArgs::isSwitch(args.at(at)); ++at) {
        if (SimCommandArgs::sameSwitch(args.at(at), QStringLiteral("p")))
            persistent = true;
        else if (!SimCommandArgs::sameSwitch(args.at(at), QStringLiteral("4")))
            return std::nullopt; // -f (flush) is not modelled
    }
    // The words from the verb on. print receives them all and skips the verb itself, while add and
    // remove receive only what follows it.
    const QStringList rest = args.all().mid(at);
    const SimCommandArgs command(rest);
    if (command.is(0, QStringLiteral("print")))
        return print(host, command);
    if (command.is(0, QStringLiteral("add")))
        return add(host, rest.mid(1), persistent);
    if (command.is(0, QStringLiteral("delete")))
        return remove(host, rest.mid(1));
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(route, routeCommand)
