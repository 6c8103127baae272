#pragma once

#include "base/Timings.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// The routes that put the tunnel in place: the VPN server's host route via the physical
// gateway, and the two half-default routes 0.0.0.0/1 and 128.0.0.0/1 via the adapter's gateway
// 10.8.0.1 on the tunnel's adapter, more specific than any default route, so the physical
// default route stays. It
// remembers what the restore has to take out again: whether the split routes were touched and
// the destination of the server route it added.
class TunRouting
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis serverRouteAdd{2000};
        Millis oldRouteDelete{2000};
        Millis routeAdd{3000};
        Millis routeCheck{3000}; // route print after an add that did not say it worked
        Millis adapterLookup{5000}; // the tunnel adapter's index and GUID
        Millis dnsFlush{5000};
    };

    static constexpr auto tunGateway = "10.8.0.1";
    static constexpr auto halfMask = "128.0.0.0";

    TunRouting(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    // Where the routes are recorded before they are added.
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _routeJournal.setJournal(std::move(journal)); }
    const RouteJournal& routeJournal() const { return _routeJournal; }
    // The server route is deleted: it leaves the journal.
    void forgetServerRoute(const QString& address) const
    {
        _routeJournal.forget(QString::fromLatin1(RouteJournal::serverRouteKind), {}, {address});
    }

    // The server's host route via the gateway, metric 1. Only a strict dotted IPv4 becomes a
    // route; a host name is skipped with a log line. A route the table lists before the add is
    // the user's and stays; with the table unanswered the route is recorded as unproven until
    // the add says it put it in (a crash during the add leaves it to the next start, which says
    // so). The destination is kept once the route is there, or its add timed out after the
    // table answered (it may be there), so that the restore deletes exactly that route.
    QCoro::Task<bool> addServerRoute(QString address, QString gateway);

    // Deletes the old split routes on the tunnel's adapter and adds both anew. Throws std::runtime_error without a
    // gateway, when an add does not finish in time, or when either route is not in the table
    // afterwards: traffic would go around the tunnel while the user sees "connected".
    QCoro::Task<void> configure(QString serverHost, std::optional<QString> gateway);

    // The split routes may be in place, so the disconnect owes a restore.
    bool routingConfigured() const { return _routingConfigured; }
    void clearRoutingConfigured() { _routingConfigured = false; }
    // The adapter the split routes went on, when it could be identified.
    std::optional<RouteJournal::Adapter> adapter() const { return _adapter; }
    std::optional<QString> serverRoute() const { return _serverRoute; }
    // Hands the recorded server route to whoever deletes it, forgetting it here.
    std::optional<QString> takeServerRoute() { return std::exchange(_serverRoute, std::nullopt); }

private:
    QCoro::Task<bool> _isInTable(QString destination);
    // The index and GUID of the tunnel's adapter, nothing when it cannot be listed.
    QCoro::Task<std::optional<RouteJournal::Adapter>> _tunAdapter();

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    RouteJournal _routeJournal;
    Timings _timings;
    bool _routingConfigured = false;
    std::optional<QString> _serverRoute;
    std::optional<RouteJournal::Adapter> _adapter;
    QString _serverRouteOutcome; // what the last addServerRoute did, for configure()'s log
};
