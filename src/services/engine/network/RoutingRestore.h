#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// Takes out what the TUN connect put into the route table (the two half-default routes on the
// adapter the connect made, and the server's host route), makes sure a default route via the
// physical gateway is there, and flushes the DNS cache. The API-domain host routes stay. Never fails: each step logs its own
// failure and the next one follows.
class RoutingRestore
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis command{8000};
        Millis settle{500};
        int defaultRouteAttempts = 3;
        Millis retryPause{300};
        Millis dnsFlush{5000};
    };

    RoutingRestore(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _routeJournal.setJournal(std::move(journal)); }

    // serverRoute: the destination of the host route the connect added, when it added one;
    // tunAdapter: the adapter the connect put the split routes on, when it identified it. The
    // same routes on any other adapter are another program's (another VPN's) and stay; without
    // the adapter none is known to be ours, and the log says they are left.
    QCoro::Task<void> restore(std::optional<QString> gateway, std::optional<QString> serverRoute,
                              std::optional<RouteJournal::Adapter> tunAdapter);

private:
    QCoro::Task<void> _deleteSplitRoutes(std::optional<RouteJournal::Adapter> tunAdapter);
    QCoro::Task<void> _ensureDefaultRoute(QString gateway);

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    RouteJournal _routeJournal;
    Timings _timings;
};
