/*
 * Looks for a replacement server by pinging the candidates one at a time and keeping the fastest.
 * isCandidate() filters first, so no time is spent on a server the search could not use.
 */
#include "providers/servers/ReachableServerSearch.h"

#include "base/Console.h"

bool ReachableServerSearch::isCandidate(const Server& server, const QString& failedServerId)
{
    if (server.id == failedServerId || server.host.isEmpty())
        return false;
    // A server without a type passes both type checks below; the comparison ignores case.
    const QString type = server.vpnType.value_or(QString()).toLower();
    if (type == QLatin1String("hysteria2"))
        return false;
    if (type == QLatin1String("vless") && server.vlessUuid.value_or(QString()).isEmpty())
        return false;
    return true;
}

// The list and the id are taken by value because the coroutine still reads them after each wait.
QCoro::Task<std::optional<Server>> ReachableServerSearch::findBest(QList<Server> servers, QString failedServerId,
                                                                   Ping ping)
{
    std::optional<Server> best;
    int bestMilliseconds = 999999;
    for (const Server& server : servers) {
        if (!isCandidate(server, failedServerId))
            continue;
        const QString host = server.host;
        const int milliseconds = co_await ping(host, int(server.port));
        Console::print(QStringLiteral("VpnProvider: Auto-switch ping %1 (%2): %3ms")
                           .arg(server.name, server.host)
                           .arg(milliseconds));
        // Strictly less keeps the earlier of equal times: 80, -1, 45, 45 gives the third server. A
        // time of 999999 or more is never chosen.
        if (milliseconds >= 0 && milliseconds < bestMilliseconds) {
            best = server;
            bestMilliseconds = milliseconds;
        }
    }
    co_return best;
}
