#include "services/engine/network/TunRouting.h"

#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetAdapters.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/HostRouteTarget.h"
#include "services/engine/network/TunInterfaceSetup.h"

#include <stdexcept>

TunRouting::TunRouting(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log)), _routeJournal({}, _log)
{
}

QCoro::Task<bool> TunRouting::addServerRoute(QString address, QString gateway)
{
    if (!Ipv4Text::isStrictDottedQuad(address)) {
        _serverRouteOutcome = "skipped, " + address + " is not an IPv4 address";
        _log("Skipping the VPN server route: " + address + " is not an IPv4 address");
        co_return false;
    }
    if (const std::optional<QString> refusal = HostRouteTarget::refusal(address)) {
        _serverRouteOutcome = "skipped, " + address + " is " + *refusal;
        _log("Skipping the VPN server route: " + address + " is " + *refusal);
        co_return false;
    }
    // Read before the add: a route the table lists now is the user's (or another program's).
    const RouteTable routes(_runner);
    const CommandResult before = co_await routes.print(address, _timings.serverRouteAdd);
    const bool tableRead = before.succeeded();
    if (tableRead && RouteTable::listsActiveRoute(before.stdOutText(), address, "255.255.255.255", gateway)) {
        _serverRouteOutcome = "already in place before this connect via " + gateway;
        _log("VPN server route already in place: " + address + " via " + gateway);
        co_return false;
    }
    // On disk before the route is added: a crash from here on still has it deleted. Without
    // the table from before, a crash during the add leaves it: it may be the user's own.
    const QString kind = QString::fromLatin1(RouteJournal::serverRouteKind);
    const QStringList recordedBefore = _routeJournal.recorded(kind, gateway);
    if (tableRead)
        _routeJournal.record(kind, gateway, {address});
    else
        _routeJournal.recordUnproven(kind, gateway, {address});
    const CommandResult result = co_await routes.addRoute(address, "255.255.255.255", gateway, 1, _timings.serverRouteAdd);
    // A route that was there before, or none at all: nothing of ours to delete later.
    if (!result.succeeded() && (!result.timedOut || !tableRead))
        _routeJournal.forgetNotAdded(kind, gateway, {address}, recordedBefore);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result)) {
        _log("Warning: Early server route failed: " + *error);
        _serverRouteOutcome = "not added (" + *error + ")";
        // route.exe may still have added it after the wait ended: the disconnect deletes it
        // through this gateway, as the journal's replay would; unless the table did not answer
        // before, when a route there now may be the user's.
        if (result.timedOut && tableRead) {
            _serverRoute = address;
            _serverRouteOutcome = "add timed out, it may be in place via " + gateway;
        } else if (result.timedOut) {
            _serverRouteOutcome = "add timed out; the route table did not answer before it, so a route via " + gateway
                + " is not taken for this connect's";
        }
        co_return false;
    }
    // Only a route this connect added is recorded: one that was there before is not ours.
    if (WindowsMessages::isAlreadyExists(result)) {
        _serverRouteOutcome = "already in place before this connect via " + gateway;
        _log("VPN server route already in place: " + address + " via " + gateway);
        co_return false;
    }
    if (!result.succeeded()) {
        _serverRouteOutcome = "not added (" + CommandFailureText::describe(result) + ")";
        _log("Warning: Early server route failed: " + CommandFailureText::describe(result));
        co_return false;
    }
    // The add put it in, so it was not there before: ours.
    if (!tableRead)
        _routeJournal.markProven(kind, gateway, {address});
    _log("VPN server route added: " + address + " via " + gateway);
    _serverRoute = address;
    _serverRouteOutcome = "added via " + gateway;
    co_return true;
}

QCoro::Task<void> TunRouting::configure(QString serverHost, std::optional<QString> gateway)
{
    try {
        _log("Configuring routing...");
        if (!gateway || gateway->isEmpty() || *gateway == QLatin1String("null")) {
            _log("WARNING: No original gateway found, skipping routing configuration");
            throw std::runtime_error("No original gateway available");
        }
        // What the early server route step really did, or that it never ran.
        const QString outcome = std::exchange(_serverRouteOutcome, QString());
        if (outcome.startsWith(QLatin1String("added")))
            _log("VPN server route already configured for " + serverHost + " via " + *gateway);
        else if (outcome.isEmpty())
            _log("VPN server route for " + serverHost + ": none added");
        else
            _log("VPN server route for " + serverHost + ": " + outcome);

        // The routes go on the adapter the client made, and are recorded with its identity: a
        // route of the same shape on another adapter is another program's, so the old split
        // routes are deleted on this adapter alone.
        const RouteTable routes(_runner);
        _adapter = co_await _tunAdapter();
        const std::optional<RouteJournal::Adapter> adapter = _adapter;
        const int interfaceIndex = adapter ? adapter->index : 0;
        if (adapter)
            for (const char* destination : {"0.0.0.0", "128.0.0.0"}) // a failure counts as done
                co_await routes.deleteRouteOnInterface(destination, halfMask, {}, interfaceIndex, _timings.oldRouteDelete);
        // From here on a route may be in place, so the restore runs whatever happens next.
        _routingConfigured = true;
        const QStringList halves = RouteJournal::tunRouteDestinations();
        const QString tunRoutes = QString::fromLatin1(RouteJournal::tunRoutesKind);
        if (adapter)
            _routeJournal.recordOnAdapter(tunRoutes, QString::fromLatin1(tunGateway), *adapter, halves);
        else
            _routeJournal.record(tunRoutes, QString::fromLatin1(tunGateway), halves);
        _log("Adding VPN routes (0.0.0.0/1 and 128.0.0.0/1) via 10.8.0.1...");
        QCoro::Task<CommandResult> lowTask =
            routes.addRouteOnInterface("0.0.0.0", halfMask, tunGateway, 1, interfaceIndex, _timings.routeAdd);
        QCoro::Task<CommandResult> highTask =
            routes.addRouteOnInterface("128.0.0.0", halfMask, tunGateway, 1, interfaceIndex, _timings.routeAdd);
        const CommandResult low = co_await std::move(lowTask);
        const CommandResult high = co_await std::move(highTask);
        for (const CommandResult* result : {&low, &high})
            if (result->timedOut)
                throw std::runtime_error("Route add timed out");

        for (int which = 0; which < 2; ++which) {
            const QString destination = QLatin1String(which == 0 ? "0.0.0.0" : "128.0.0.0");
            const CommandResult* result = which == 0 ? &low : &high;
            const QString name = destination + "/1";
            if (result->succeeded()) {
                _log("SUCCESS: Route " + name + " added via 10.8.0.1");
                continue;
            }
            _log("WARNING: Route " + name + " failed: " + CommandFailureText::describe(*result));
            if (WindowsMessages::isAlreadyExists(*result))
                continue;
            if (!co_await _isInTable(destination))
                throw std::runtime_error(("Route " + name + " via 10.8.0.1 is missing; traffic would bypass the tunnel")
                                             .toStdString());
            _log("Route " + name + " is in the route table after all");
        }

        const CommandResult flush = co_await IpConfig(_runner).flushDns(_timings.dnsFlush);
        if (const std::optional<QString> error = CommandFailureText::errorOf(flush))
            _log("WARNING: DNS flush failed: " + *error);
        else
            _log("DNS cache flushed");
        _log("Routing configured - all traffic goes through VPN");
    } catch (const std::exception& error) {
        _log("ERROR configuring routing: " + QString::fromUtf8(error.what()));
        throw;
    }
}

QCoro::Task<std::optional<RouteJournal::Adapter>> TunRouting::_tunAdapter()
{
    const std::optional<QList<NetAdapters::Identity>> adapters = co_await NetAdapters(_runner).identities(_timings.adapterLookup);
    const QString name = QString::fromLatin1(TunInterfaceSetup::adapterName);
    for (const NetAdapters::Identity& adapter : adapters.value_or(QList<NetAdapters::Identity>()))
        if (adapter.name.compare(name, Qt::CaseInsensitive) == 0)
            co_return RouteJournal::Adapter{adapter.index, adapter.guid};
    // Without it the routes still go in; a start after a crash leaves them (they go with the
    // adapter when tun2socks ends).
    _log("WARNING: The adapter " + name + " could not be identified; its routes are recorded without it");
    co_return std::nullopt;
}

QCoro::Task<bool> TunRouting::_isInTable(QString destination)
{
    const CommandResult printed = co_await RouteTable(_runner).print(destination, _timings.routeCheck);
    co_return printed.succeeded() && RouteTable::listsActiveRoute(printed.stdOutText(), destination, halfMask, tunGateway);
}
