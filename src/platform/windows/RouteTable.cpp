/*
 * Changes and prints the IPv4 routes by running route.exe, and reads its printed tables with
 * static parsers. The public commands are plain functions: they check their arguments at the call,
 * then return either an already decided failure through ready or the task of runRoute. Nothing is
 * started when a check fails. The parsers work on any text handed to them, typically the output of
 * print, and skip lines that don't have the expected columns.
 */
#include "platform/windows/RouteTable.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
const QString routeProgram = QStringLiteral("route");

CommandResult malformedAddress(const QString& address)
{
    return CommandResult::failure(QStringLiteral("Not an IPv4 address: \"%1\"").arg(address));
}

std::optional<CommandResult> firstMalformed(const QStringList& addresses)
{
    // Stops at the first bad address, so the failure names that one even if later ones are bad
    // too.
    for (const QString& address : addresses)
        if (!Ipv4Text::isStrictDottedQuad(address))
            return malformedAddress(address);
    return std::nullopt;
}

QStringList lines(const QString& printed)
{
    QStringList split = printed.split(QLatin1Char('\n'));
    // Removes a single CR per line, so that patterns ending in whitespace don't take it for a
    // column separator.
    for (QString& line : split)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return split;
}
} // namespace

RouteTable::RouteTable(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// The arguments are checked and built here, outside any coroutine, and only a finished list
// is handed to the one that runs it.
QCoro::Task<CommandResult> RouteTable::ready(CommandResult result)
{
    // Wraps a known result in a task, so a function that is no coroutine itself can return it in
    // the same form as a real run.
    co_return result;
}

QCoro::Task<CommandResult> RouteTable::runRoute(std::shared_ptr<CommandRunner> runner, QStringList args, Millis timeout)
{
    // runRoute is static and takes its parameters by value, so the coroutine keeps its own runner
    // and arguments and doesn't depend on the RouteTable staying alive.
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->run(routeProgram, args, timeout);
}

QCoro::Task<CommandResult> RouteTable::addRoute(QString destination, QString mask, QString gateway, int metric,
                                                Millis timeout) const
{
    if (const auto malformed = firstMalformed({destination, mask, gateway}))
        return ready(*malformed);
    // Both ends are accepted, 1 and 9999; the check comes before the number is turned into text
    // for the command.
    if (metric < 1 || metric > 9999)
        return ready(CommandResult::failure(QStringLiteral("Route metric out of range: %1").arg(metric)));
    return runRoute(_runner,
                    {QStringLiteral("add"), destination, QStringLiteral("mask"), mask, gateway, QStringLiteral("metric"),
                     QString::number(metric)},
                    timeout);
}

QCoro::Task<CommandResult> RouteTable::addRouteOnInterface(QString destination, QString mask, QString gateway,
                                                           int metric, int interfaceIndex, Millis timeout) const
{
    // Zero or a negative index means no particular interface, and addRoute then makes the same
    // checks itself.
    if (interfaceIndex <= 0)
        return addRoute(destination, mask, gateway, metric, timeout);
    if (const auto malformed = firstMalformed({destination, mask, gateway}))
        return ready(*malformed);
    if (metric < 1 || metric > 9999)
        return ready(CommandResult::failure(QStringLiteral("Route metric out of range: %1").arg(metric)));
    return runRoute(_runner,
                    {QStringLiteral("add"), destination, QStringLiteral("mask"), mask, gateway, QStringLiteral("metric"),
                     QString::number(metric), QStringLiteral("IF"), QString::number(interfaceIndex)},
                    timeout);
}

QCoro::Task<CommandResult> RouteTable::deleteRoute(QString destination, QString mask, QString gateway, Millis timeout) const
{
    // Index 0 leaves out the IF words, so the route is not tied to an interface.
    return deleteRouteOnInterface(std::move(destination), std::move(mask), std::move(gateway), 0, timeout);
}

QCoro::Task<CommandResult> RouteTable::deleteRouteOnInterface(QString destination, QString mask, QString gateway,
                                                              int interfaceIndex, Millis timeout) const
{
    if (const auto malformed = firstMalformed({destination, mask}))
        return ready(*malformed);
    // The gateway is optional and so is checked apart from the other two: empty means it is left
    // out of the command, anything else must be a strict address.
    if (!gateway.isEmpty() && !Ipv4Text::isStrictDottedQuad(gateway))
        return ready(malformedAddress(gateway));
    QStringList args{QStringLiteral("delete"), destination, QStringLiteral("mask"), mask};
    if (!gateway.isEmpty())
        args << gateway;
    // The interface may be given without a gateway; the delete is then narrowed by interface
    // alone.
    if (interfaceIndex > 0)
        args << QStringLiteral("IF") << QString::number(interfaceIndex);
    return runRoute(_runner, args, timeout);
}

QCoro::Task<CommandResult> RouteTable::deleteRoutesTo(QString destination, Millis timeout) const
{
    if (const auto malformed = firstMalformed({destination}))
        return ready(*malformed);
    return runRoute(_runner, {QStringLiteral("delete"), destination}, timeout);
}

QCoro::Task<CommandResult> RouteTable::print(QString destination, Millis timeout) const
{
    // An empty destination asks for the whole table, so it must not go through the address check.
    if (!destination.isEmpty())
        if (const auto malformed = firstMalformed({destination}))
            return ready(*malformed);
    const QStringList args = destination.isEmpty() ? QStringList{QStringLiteral("print"), QStringLiteral("-4")}
                                                   : QStringList{QStringLiteral("print"), destination};
    return runRoute(_runner, args, timeout);
}

QList<RouteTable::DefaultRouteLine> RouteTable::linesNamingDefaultRoute(const QString& printed)
{
    static const QRegularExpression address(QStringLiteral("\\b(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\b"));
    static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\s*$"));
    QList<DefaultRouteLine> found;
    // Splitting at LF alone leaves a CR in entry.line; the metric pattern allows for it with its
    // closing \s*.
    for (const QString& line : printed.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("0.0.0.0")))
            continue;
        QStringList addresses;
        for (auto it = address.globalMatch(line); it.hasNext();)
            addresses << it.next().captured(1);
        // The gateway is taken by position, so a line with fewer than three addresses has none to
        // offer.
        if (addresses.size() < 3)
            continue;
        DefaultRouteLine entry;
        entry.line = line;
        entry.gateway = addresses.at(2);
        entry.interfaceAddress = addresses.size() > 3 ? addresses.at(3) : QString();
        const QRegularExpressionMatch metric = trailingNumber.match(line);
        bool numeric = false;
        const int value = metric.hasMatch() ? metric.captured(1).toInt(&numeric) : 0;
        // 999 stands in both for a line that ends in a word such as "Default" and for a number too
        // large for an int.
        entry.metric = numeric ? value : 999;
        found << entry;
    }
    return found;
}

bool RouteTable::hasDefaultRouteViaAddress(const QString& printed)
{
    static const QRegularExpression defaultRoute(
        QStringLiteral("^\\s*0\\.0\\.0\\.0\\s+0\\.0\\.0\\.0\\s+\\d{1,3}(?:\\.\\d{1,3}){3}\\s+"));
    for (const QString& line : lines(printed))
        if (defaultRoute.match(line).hasMatch())
            return true;
    return false;
}

QList<RouteTable::ActiveRoute> RouteTable::activeRoutes(const QString& printed)
{
    // All five columns are required, so persistent rows, which lack the interface column, don't
    // match. The gateway may be any single word because on-link rows carry one there. Octets are
    // not checked for range.
    static const QRegularExpression row(QStringLiteral(
        "^\\s*(\\d{1,3}(?:\\.\\d{1,3}){3})\\s+(\\d{1,3}(?:\\.\\d{1,3}){3})\\s+(\\S+)\\s+(\\d{1,3}(?:\\.\\d{1,3}){3})\\s+(\\d+)\\s*$"));
    QList<ActiveRoute> routes;
    for (const QString& line : lines(printed)) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch())
            routes << ActiveRoute{match.captured(1), match.captured(2), match.captured(3), match.captured(4),
                                  match.captured(5).toInt()};
    }
    return routes;
}

bool RouteTable::listsActiveRoute(const QString& printed, const QString& destination, const QString& mask,
                                  const QString& gateway)
{
    // The comparison is on exact text, and neither metric nor interface takes part: a route that
    // differs only in those counts as listed.
    for (const ActiveRoute& route : activeRoutes(printed))
        if (route.destination == destination && route.mask == mask && route.gateway == gateway)
            return true;
    return false;
}
