/*
 * Reduces a server list to one entry per country. groupServersByCountry() drops inactive servers
 * and sorts each group by active connections; createRepresentativeServer() relies on that order
 * when it takes the first member, and getRepresentativeServers() runs both and sorts the result
 * for display.
 */
#include "providers/servers/ServerGroupingUtil.h"

#include "base/Console.h"

#include <algorithm>
#include <stdexcept>

ServerGroupingUtil::CountryGroups ServerGroupingUtil::groupServersByCountry(const QList<Server>& servers)
{
    CountryGroups groups;
    for (const Server& server : servers) {
        if (!server.isActive)
            continue;
        // A linear search over a list, rather than a map, keeps the countries in order of first
        // appearance.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == server.countryCode; });
        if (group == groups.end())
            groups.append({server.countryCode, {server}});
        else
            group->second.append(server);
    }
    for (auto& [code, members] : groups) {
        std::sort(members.begin(), members.end(), [](const Server& a, const Server& b) {
            return a.activeConnections < b.activeConnections;
        });
    }
    return groups;
}

Server ServerGroupingUtil::createRepresentativeServer(const QList<Server>& servers)
{
    if (servers.isEmpty())
        throw std::invalid_argument("Cannot create representative server from empty list");

    // The least busy server only when the caller has sorted the group; this method does not sort.
    const Server& first = servers.first();
    qint64 maxSum = 0;
    qint64 activeSum = 0;
    for (const Server& server : servers) {
        maxSum += server.maxConnections;
        activeSum += server.activeConnections;
    }
    Console::print(QStringLiteral("[ServerGrouping] Creating representative for %1").arg(first.country));
    Console::print(QStringLiteral("[ServerGrouping] Using server: %1").arg(first.name));
    Console::print(QStringLiteral("[ServerGrouping] Total connections: %1 / %2 (across %3 servers)")
                       .arg(activeSum)
                       .arg(maxSum)
                       .arg(servers.size()));
    // Two servers at 3 of 100 and 10 of 50 give the first server's data with 13 of 150.
    return first.copyWith({.activeConnections = activeSum, .maxConnections = maxSum});
}

QList<Server> ServerGroupingUtil::getRepresentativeServers(const QList<Server>& servers)
{
    QList<Server> representatives;
    for (const auto& [code, members] : groupServersByCountry(servers)) {
        if (!members.isEmpty())
            representatives.append(createRepresentativeServer(members));
    }
    std::sort(representatives.begin(), representatives.end(), [](const Server& a, const Server& b) {
        // The flag is the representative's own, so a country with both kinds of server is placed
        // by its least busy one.
        if (a.isPremium != b.isPremium)
            return a.isPremium;
        return a.country < b.country;
    });
    Console::print(QStringLiteral("[ServerGrouping] Created %1 representative servers from %2 total "
                                  "servers (Premium first, then Free)")
                       .arg(representatives.size())
                       .arg(servers.size()));
    return representatives;
}
