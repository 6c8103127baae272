/*
 * Narrows a server list to the active servers of one country, orders them by active connections
 * and returns one by rank. The pickers all rank through candidates(), so they agree on who is
 * eligible and how ties fall. An empty optional means that nothing matched or that the input was
 * unusable, so callers test it before use.
 */
#include "providers/servers/SmartServerSelector.h"

#include "base/Console.h"

#include <algorithm>

namespace {

void say(const QString& line)
{
    Console::log(QStringLiteral("SmartServerSelector"), line);
}

} // namespace

QList<Server> SmartServerSelector::candidates(const QList<Server>& servers, const QString& countryCode)
{
    QList<Server> result;
    for (const Server& server : servers) {
        if (server.isActive && server.countryCode.compare(countryCode, Qt::CaseInsensitive) == 0)
            result.append(server);
    }
    // A stable sort keeps the input order among servers with equal counts, so the same list gives
    // the same pick.
    std::stable_sort(result.begin(), result.end(), [](const Server& a, const Server& b) {
        return a.activeConnections < b.activeConnections;
    });
    return result;
}

std::optional<Server> SmartServerSelector::getLeastLoadedServerByCountry(const QList<Server>& servers,
                                                                         const QString& countryCode)
{
    if (servers.isEmpty() || countryCode.isEmpty())
        return std::nullopt;
    const QList<Server> found = candidates(servers, countryCode);
    if (found.isEmpty())
        return std::nullopt;
    say(QStringLiteral("Found %1 servers in %2").arg(found.size()).arg(countryCode));
    say(QStringLiteral("Least loaded: %1 (%2 connections)").arg(found.first().name).arg(found.first().activeConnections));
    return found.first();
}

std::optional<Server> SmartServerSelector::getNthLeastLoadedServerByCountry(const QList<Server>& servers,
                                                                            const QString& countryCode, int n,
                                                                            const QString& excludedId)
{
    if (servers.isEmpty() || countryCode.isEmpty() || n < 1)
        return std::nullopt;
    QList<Server> found = candidates(servers, countryCode);
    // The exclusion comes before the ranking, so n counts only the servers that remain: with loads
    // 3, 5 and 9 and the first excluded, n = 2 gives the 9. An empty excludedId excludes nothing.
    if (!excludedId.isEmpty())
        found.removeIf([&](const Server& server) { return server.id == excludedId; });
    if (found.isEmpty())
        return std::nullopt;
    // Without this check, n = 3 with two servers left would read index 2, past the end.
    if (found.size() < n) {
        say(QStringLiteral("Only %1 servers available, returning last one").arg(found.size()));
        return found.last();
    }
    say(QStringLiteral("Returning %1th least loaded server: %2").arg(n).arg(found.at(n - 1).name));
    return found.at(n - 1);
}

std::optional<Server> SmartServerSelector::getReconnectServer(const QList<Server>& servers, const QString& countryCode,
                                                              const QString& currentId)
{
    say(QStringLiteral("Getting reconnect server for %1, excluding %2").arg(countryCode, currentId));
    // With one other server left, rank 2 falls back to that server inside the call.
    if (auto second = getNthLeastLoadedServerByCountry(servers, countryCode, 2, currentId))
        return second;
    return getNthLeastLoadedServerByCountry(servers, countryCode, 1, currentId);
}
