/*
 * Sends the machine's IPv4 traffic into the tunnel adapter by calling the Windows route, netsh and
 * ipconfig tools, and later undoes it. The set-up finds the gateway in use, pins the VPN server to
 * it, then lays two half-range routes and DNS on the tunnel. It also notes what it changed: the
 * tunnel adapter's identity, the server route's gateway, the adapters with new DNS, and a flag
 * that routing was touched. The restore reads those notes, so it takes back this session's changes
 * and leaves the user's own settings. Slow steps the connect need not wait for run in the
 * background on copies of the runner, log and timings.
 */
#include "services/tunnel/WindowsNetworkSetup.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetAdapters.h"
#include "platform/windows/NetshInterface.h"
#include "platform/windows/RouteTable.h"
#include "services/engine/DnsResolver.h"
#include "services/engine/network/ApiBypassRoutes.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/HostRouteTarget.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/network/RouteRemoval.h"
#include "services/tunnel/WintunPacketForwarder.h"
#include "storage/PreferenceStore.h"

#include <utility>

namespace {
// A /32 mask matches one address, so a route with it wins over every wider route to that address,
// including the two halves sent into the tunnel.
const QString hostMask = QStringLiteral("255.255.255.255");
const QString halfMask = QStringLiteral("128.0.0.0");

// The output of a finished command for a log line, or why it did not finish.
QString outcome(const CommandResult& result)
{
    if (const std::optional<QString> error = CommandFailureText::errorOf(result, QStringLiteral("timeout")))
        return *error;
    return result.stdOutText().trimmed() + result.stdErrText().trimmed();
}

// The runner is taken by value so that the coroutine's frame keeps it alive; the caller does not
// wait and may be gone before the command ends. The result is dropped, so a failed flush leaves no
// log line.
QCoro::Task<void> flushInBackground(std::shared_ptr<CommandRunner> runner, Millis limit)
{
    const IpConfig ipconfig(runner);
    co_await ipconfig.flushDns(limit);
}

// Metric 1 makes Windows prefer this interface when routes of equal prefix length compete. Runner
// and adapter name are copies for the same lifetime reason as in the flush above, and the result
// is not logged either.
QCoro::Task<void> setMetricInBackground(std::shared_ptr<CommandRunner> runner, QString adapter, Millis limit)
{
    const NetshInterface netsh(runner);
    co_await netsh.setInterfaceMetric(adapter, 1, limit);
}

// A warning when the command failed; nothing when it succeeded.
std::optional<QString> failureOf(const CommandResult& result)
{
    // Two kinds of failure end up as one text: a command that did not finish is caught here, one
    // that finished but reported failure is caught by the next check.
    if (const std::optional<QString> error = CommandFailureText::errorOf(result, QStringLiteral("timeout")))
        return error;
    if (!result.succeeded())
        return CommandFailureText::describe(result);
    return std::nullopt;
}
} // namespace

WindowsNetworkSetup::WindowsNetworkSetup(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log))
{
}

// Words are compared with a lower-cased route line, so each new entry must be lower case or it
// will not match. They match as substrings: "wintun" also hits a longer name that contains it.
const QStringList& WindowsNetworkSetup::gatewaySkipWords()
{
    static const QStringList words{"owlvpn", "letstap", "letsvpn", "tap-windows", "tap0901", "wireguard",
                                   "wintun", "quorvia", "netch",  "sstap",       "vmware",  "hyper-v",
                                   "vethernet", "virtualbox", "docker", "loopback"};
    return words;
}

std::optional<QString> WindowsNetworkSetup::gatewayIn(const QString& routePrint)
{
    for (const RouteTable::DefaultRouteLine& entry : RouteTable::linesNamingDefaultRoute(routePrint)) {
        const QString lower = entry.line.toLower();
        bool virtualLine = false;
        for (const QString& word : gatewaySkipWords())
            virtualLine = virtualLine || lower.contains(word);
        const QString& candidate = entry.gateway;
        if (virtualLine || candidate == QLatin1String("0.0.0.0") || candidate.startsWith(QLatin1String("127."))
            || candidate.startsWith(QLatin1String("10.8.0.")) || !Ipv4Text::isStrictDottedQuad(candidate))
            continue;
        return candidate;
    }
    return std::nullopt;
}

// The printed text is parsed whatever the command's exit state, so a print that yields no usable
// line simply gives nullopt. Callers treat that as "no gateway" and choose their own fallback.
QCoro::Task<std::optional<QString>> WindowsNetworkSetup::findGateway() const
{
    const RouteTable routes(_runner);
    const QString destination = QStringLiteral("0.0.0.0");
    const CommandResult printed = co_await routes.print(destination, _timings.gatewaySearch);
    co_return gatewayIn(printed.stdOutText());
}

// Ad blocking takes precedence over the stored provider, and its pair returns before the address
// check below. The check covers whatever the provider preference leads to, custom texts included.
DnsServerPair WindowsNetworkSetup::_getDnsServers(bool duzErozu) const
{
    const PreferenceStore& preferences = _preferences ? *_preferences : PreferenceStore::instance();
    const QString provider = preferences.getString(QStringLiteral("dns_provider")).value_or(DnsProviders::google);
    if (duzErozu)
        return DnsProviders::adBlockingPair();
    const DnsServerPair pair =
        DnsProviders::pairFor(provider, preferences.getString(QStringLiteral("custom_primary_dns")).value_or(QString()),
                              preferences.getString(QStringLiteral("custom_secondary_dns")).value_or(QString()));
    // A custom text enters a netsh command line only as a plain IPv4 address.
    for (const QString& address : {pair.primary, pair.secondary})
        if (!Ipv4Text::isStrictDottedQuad(address)) {
            _log(QStringLiteral("Custom DNS \"%1\" is not an IPv4 address, using Google DNS").arg(address));
            return DnsProviders::googlePair();
        }
    return pair;
}

// Runs a step nobody awaits while keeping a count of those still running. The counter is shared
// with the wrapper coroutine, so the final decrement has a valid target even if this object is
// destroyed first.
void WindowsNetworkSetup::startInBackground(QCoro::Task<void> step)
{
    // Counted before the wrapper starts: a step that is already finished makes the wrapper
    // decrement at once, taking the count from 1 back to 0 instead of to -1.
    ++*_backgroundSteps;
    // The lambda captures nothing and gets its state as parameters, because parameters move into
    // the coroutine frame while captures would die with the temporary lambda at the end of this
    // statement.
    Async::fireAndForget([](QCoro::Task<void> task, std::shared_ptr<int> running) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            // The count must drop on the failing path too, or it would show a running step
            // forever; the exception then continues to the fire-and-forget helper.
            --*running;
            throw;
        }
        --*running;
    }(std::move(step), _backgroundSteps));
}

// Gives each API domain a host route through the original gateway, so that traffic to it goes
// around the tunnel. It works from its by-value parameters alone and can outlive the object that
// started it. Domains are handled one after another, and a failure moves on to the next one. The
// routes are not entered in the route journal.
QCoro::Task<void> WindowsNetworkSetup::addApiBypassRoutes(std::shared_ptr<CommandRunner> runner, Log log,
                                                          Timings timings, QString gateway)
{
    const RouteTable routes(runner);
    for (const QString& domain : ApiBypassRoutes::apiDomains()) {
        // Two optionals are nested: the outer one is empty when the wait ran out, the inner one
        // when the lookup ended without an address. The warning below tells them apart as
        // "timeout" and "no address".
        const std::optional<std::optional<QString>> resolved =
            co_await Async::withTimeout(DnsResolver::resolveHostname(domain), timings.apiResolve);
        const QString address = resolved && *resolved ? **resolved : QString();
        if (address.isEmpty()) {
            log(QStringLiteral("Warning: Failed to add API bypass route for %1: %2")
                    .arg(domain, resolved ? QStringLiteral("no address") : QStringLiteral("timeout")));
            continue;
        }
        // The address goes onto a route command line with an IPv4 mask, so anything else, an IPv6
        // result for example, is skipped here.
        if (!Ipv4Text::isStrictDottedQuad(address)) {
            log(QStringLiteral("Warning: Failed to add API bypass route for %1: \"%2\" is not an IPv4 address").arg(domain, address));
            continue;
        }
        if (const std::optional<QString> refusal = HostRouteTarget::refusal(address)) {
            log(QStringLiteral("No API bypass route for %1 (%2): %3").arg(domain, address, *refusal));
            continue;
        }
        const CommandResult added = co_await routes.addRoute(address, hostMask, gateway, 1, timings.apiRoute);
        // Tested before the general failure check, so that a route left by an earlier connect is
        // logged as in place and not as a warning.
        if (WindowsMessages::isAlreadyExists(added))
            // These routes stay after a disconnect, so a later connect finds them in place.
            log(QStringLiteral("API bypass route already in place: %1 (%2) via %3").arg(domain, address, gateway));
        else if (const std::optional<QString> failure = failureOf(added))
            log(QStringLiteral("Warning: Failed to add API bypass route for %1: %2").arg(domain, *failure));
        else
            log(QStringLiteral("API bypass route added: %1 (%2) via %3").arg(domain, address, gateway));
    }
}

// Decides whether the server route belongs to this session. Setting _serverRouteGateway is what
// lets the restore delete the route, so it happens just where the route was added, or may have
// been added by a timed-out command after the table showed it absent. In the other outcomes the
// gateway stays unset and the journal entry is withdrawn. No failure here stops the connect.
QCoro::Task<void> WindowsNetworkSetup::addServerRoute(QString serverIp, QString gateway)
{
    const RouteTable routes(_runner);
    // Only an address out on the network leaves through the gateway.
    if (const std::optional<QString> refusal = HostRouteTarget::refusal(serverIp)) {
        _log(QStringLiteral("No server route for %1: %2").arg(serverIp, *refusal));
        co_return;
    }
    // Read before the add: a route the table lists now is the user's (or another program's),
    // and an add that times out afterwards must not make it ours.
    const CommandResult before = co_await routes.print(serverIp, _timings.serverRoute);
    // An unread table is not proof that the route was absent. This flag decides below between a
    // proven and an unproven journal entry, and who owns the route after a timeout.
    const bool tableRead = before.succeeded();
    // Address, mask and gateway all have to match. Returning here, before the journal is touched,
    // leaves the route unclaimed, so the restore will not delete it.
    if (tableRead && RouteTable::listsActiveRoute(before.stdOutText(), serverIp, hostMask, gateway)) {
        _log(QStringLiteral("Server route already in place via %1: %2").arg(gateway, serverIp));
        co_return;
    }
    // On disk before the route is added: a crash from here on still has it deleted. Without
    // the table from before, a crash during the add leaves it: it may be the user's own.
    const QString kind = QString::fromLatin1(RouteJournal::serverRouteKind);
    // Has to be read before the record below; afterwards the list would already contain this
    // address, and forgetNotAdded could not tell an earlier entry from the one just written.
    const QStringList recordedBefore = _routeJournal.recorded(kind, gateway);
    if (tableRead)
        _routeJournal.record(kind, gateway, {serverIp});
    else
        _routeJournal.recordUnproven(kind, gateway, {serverIp});
    const CommandResult added = co_await routes.addRoute(serverIp, hostMask, gateway, 1, _timings.serverRoute);
    const auto notOurs = [&] { _routeJournal.forgetNotAdded(kind, gateway, {serverIp}, recordedBefore); };
    // The route appeared between the print and the add, or the table could not be read. Either way
    // this add did not create it, so the claim is withdrawn.
    if (WindowsMessages::isAlreadyExists(added)) {
        notOurs();
        _log(QStringLiteral("Server route already in place via %1: %2").arg(gateway, serverIp));
    } else if (added.timedOut && tableRead) {
        // route.exe may still have added it after the wait ended, and it was not there before:
        // the disconnect deletes it through this gateway (a delete of a route that is not
        // there changes nothing).
        _serverRouteGateway = gateway;
        _log(QStringLiteral("Warning: Failed to add server route: timeout - continuing anyway; it may be in place via %1, "
                            "so the disconnect deletes it")
                 .arg(gateway));
    } else if (added.timedOut) {
        // Without the table from before, a route there now may be the user's: it stays.
        notOurs();
        _log(QStringLiteral("Warning: Failed to add server route: timeout - continuing anyway; the route table did not "
                            "answer before the add, so a route via %1 is not taken for this session's")
                 .arg(gateway));
    } else if (const std::optional<QString> error = CommandFailureText::errorOf(added, QStringLiteral("timeout"))) {
        // Timeouts were taken by the two branches above, so this one is left with commands that
        // did not finish for another reason.
        notOurs();
        _log(QStringLiteral("Warning: Failed to add server route: %1 - continuing anyway").arg(*error));
    } else if (!added.succeeded()) {
        notOurs();
        _log(QStringLiteral("Warning: Failed to add server route: %1 - continuing anyway").arg(CommandFailureText::describe(added)));
    } else {
        // The add put it in, so it was not there before: ours.
        if (!tableRead)
            _routeJournal.markProven(kind, gateway, {serverIp});
        // From here on the restore will delete the route, and through this same gateway, even if
        // the machine's default gateway has changed by then.
        _serverRouteGateway = gateway;
        _log(QStringLiteral("Server route added via %1: %2").arg(gateway, outcome(added)));
    }
}

// Index 2 places this server after the primary, so it must run once the primary has been set. Like
// the other background steps it uses copies instead of members.
QCoro::Task<void> WindowsNetworkSetup::addSecondaryDns(std::shared_ptr<CommandRunner> runner, Log log,
                                                       Timings timings, QString secondary)
{
    const NetshInterface netsh(runner);
    const QString adapter = WintunPacketForwarder::adapterName();
    const CommandResult added = co_await netsh.addDns(adapter, secondary, 2, timings.secondaryDns);
    if (const std::optional<QString> failure = failureOf(added))
        log(QStringLiteral("Warning: Failed to add secondary DNS server: ") + *failure);
}

// The order matters: the server route goes in before the split routes, since otherwise the
// tunnel's own packets to the server would match a half-range route and be sent into the tunnel.
// Command failures are logged and the set-up carries on. Without a server address, both the server
// route and the API bypass are left out.
QCoro::Task<void> WindowsNetworkSetup::_configureAndroidStyleRouting(int interfaceIndex, bool ipv6LeakProtection,
                                                                     bool duzErozu, std::optional<QString> serverIp)
{
    // Local copies feed the background steps, which may still be running after this coroutine has
    // returned.
    const std::shared_ptr<CommandRunner> runner = _runner;
    const Log log = _log;
    const Timings timings = _timings;
    const RouteTable routes(runner);
    const NetshInterface netsh(runner);
    const QString adapter = WintunPacketForwarder::adapterName();
    // Set before the first change, so that a set-up that stops halfway is still undone by the
    // restore.
    _routingConfigured = true;
    log(QStringLiteral("Configuring VPN routing to force all traffic through VPN..."));

    if (serverIp) {
        log(QStringLiteral("Adding route for VPN server %1 through original gateway...").arg(*serverIp));
        const std::optional<QString> gateway = co_await findGateway();
        if (!gateway) {
            log(QStringLiteral("No original gateway found, skipping server route and API bypass"));
        } else {
            co_await addServerRoute(*serverIp, *gateway);
            // Not awaited, because each domain may use up its own resolve and route limits, and
            // the connect would have to wait for their sum.
            startInBackground(addApiBypassRoutes(runner, log, timings, *gateway));
        }
    }

    // The split routes are ours only on this adapter: its identity now, for the restore.
    _tunnelAdapter = co_await adapterOf(interfaceIndex);
    log(QStringLiteral("Adding split default routes via %1%2...")
            .arg(tunnelGateway(), interfaceIndex > 0 ? QStringLiteral(" on IF %1").arg(interfaceIndex) : QString()));
    const QStringList halves{QStringLiteral("0.0.0.0"), QStringLiteral("128.0.0.0")};
    for (const QString& destination : halves) {
        const QString tunnel = tunnelGateway();
        const CommandResult added =
            co_await routes.addRouteOnInterface(destination, halfMask, tunnel, 1, interfaceIndex, timings.splitRoute);
        log(QStringLiteral("Route %1/1: %2").arg(destination, outcome(added)));
    }

    log(QStringLiteral("Setting DNS servers on VPN interface (DuzErozu: %1)...").arg(duzErozu ? "true" : "false"));
    const DnsServerPair dns = _getDnsServers(duzErozu);
    log(QStringLiteral("Using DNS servers: %1, %2").arg(dns.primary, dns.secondary));
    // Noted before the command runs: a change that times out may still have taken effect, and the
    // restore resets just the adapters in this set.
    _dnsChangedAdapters.insert(adapter);
    const CommandResult primary = co_await netsh.setStaticDns(adapter, dns.primary, timings.primaryDns);
    if (const std::optional<QString> failure = failureOf(primary)) {
        log(QStringLiteral("Warning: Failed to set DNS servers: %1 - continuing anyway").arg(*failure));
    } else {
        startInBackground(addSecondaryDns(runner, log, timings, dns.secondary));
        log(QStringLiteral("Primary DNS configuration complete, secondary in background"));
    }

    if (ipv6LeakProtection && _ipv6.apply)
        co_await _ipv6.apply();

    log(QStringLiteral("Flushing DNS cache in background..."));
    startInBackground(flushInBackground(runner, timings.dnsFlush));
    log(QStringLiteral("Setting VPN interface metric to 1 in background..."));
    startInBackground(setMetricInBackground(runner, adapter, timings.interfaceMetric));
    log(QStringLiteral("SUCCESS: VPN routing configured - all traffic should now go through VPN"));
}

// Only on the adapter the set-up put them on, while it is still that adapter: the same routes
// via 10.8.0.1 on another adapter are another VPN's. The adapter goes with its handle before
// the restore, and ours with it. The set-up adds no default route via 10.8.0.1, so none is ours.
QCoro::Task<void> WindowsNetworkSetup::removeTunnelRoutes()
{
    const Log log = _log;
    log(QStringLiteral("Removing VPN default route..."));
    // Taking the identity and clearing it in one step means a later restore cannot delete routes
    // by an adapter from a past session.
    const std::optional<RouteJournal::Adapter> adapter = std::exchange(_tunnelAdapter, std::nullopt);
    const QStringList stillThere = co_await RouteJournal::deleteTunRoutes(_runner, adapter, log, _timings.routeDelete);
    for (const QString& destination : stillThere)
        log(QStringLiteral("Warning: Failed to remove route %1 via %2: still in place").arg(destination, tunnelGateway()));
    log(QStringLiteral("Default VPN route removed."));
}

// Pairs the interface index with the adapter's GUID, since Windows can give a freed index to
// another adapter. An index of 0 or below, a failed lookup and an index that is not listed all end
// in the warning and nullopt.
QCoro::Task<std::optional<RouteJournal::Adapter>> WindowsNetworkSetup::adapterOf(int interfaceIndex) const
{
    if (interfaceIndex > 0) {
        const std::optional<QList<NetAdapters::Identity>> adapters =
            co_await NetAdapters(_runner).identities(_timings.adapterLookup);
        for (const NetAdapters::Identity& adapter : adapters.value_or(QList<NetAdapters::Identity>()))
            if (adapter.index == interfaceIndex)
                co_return RouteJournal::Adapter{adapter.index, adapter.guid};
    }
    _log(QStringLiteral("Warning: The tunnel adapter could not be identified; its split routes stay to go with it"));
    co_return std::nullopt;
}

// Looks for a physical default route once the tunnel's routes are gone, and adds one only if the
// table has none active through the gateway found. The adapter restart is the last resort, for
// when no gateway can be read or the add does not finish.
QCoro::Task<void> WindowsNetworkSetup::restoreDefaultGateway()
{
    const RouteTable routes(_runner);
    const Log log = _log;
    const Millis limit = _timings.gatewayRestore;
    log(QStringLiteral("Restoring original default gateway..."));
    const QString anyAddress = QStringLiteral("0.0.0.0");
    // One printout serves both the search for the gateway and the check that its route is active,
    // so the two answers come from the same moment.
    const CommandResult printed = co_await routes.print(anyAddress, _timings.gatewaySearch);
    const std::optional<QString> gateway = gatewayIn(printed.stdOutText());
    if (!gateway) {
        log(QStringLiteral("Warning: Could not determine original gateway, attempting network reset..."));
        co_await _resetNetworkAdapter();
        co_return;
    }
    log(QStringLiteral("Found primary gateway: ") + *gateway);
    // The user's own default route is still there (the set-up never removes it): a second one
    // with metric 1 would be a route of ours that nothing takes away again.
    if (RouteTable::listsActiveRoute(printed.stdOutText(), anyAddress, anyAddress, *gateway)) {
        log(QStringLiteral("Default route already exists"));
        co_return;
    }
    const CommandResult added = co_await routes.addRoute(anyAddress, anyAddress, *gateway, 1, limit);
    if (const std::optional<QString> error = CommandFailureText::errorOf(added, QStringLiteral("timeout"))) {
        log(QStringLiteral("Warning: Failed to restore default gateway: ") + *error);
        co_await _resetNetworkAdapter();
        co_return;
    }
    log(QStringLiteral("Original default gateway restored."));
}

// DNS goes back to DHCP only on the adapters whose DNS the set-up changed and that Windows
// still lists: a physical adapter keeps the servers its user gave it.
QCoro::Task<void> WindowsNetworkSetup::resetChangedDns()
{
    const NetshInterface netsh(_runner);
    const Log log = _log;
    const Timings timings = _timings;
    log(QStringLiteral("Resetting DNS on VPN adapter..."));
    // Taken and emptied together, so names from this session do not carry over into the next one's
    // restore.
    const QSet<QString> changed = std::exchange(_dnsChangedAdapters, {});
    const CommandResult listing = co_await netsh.showInterfaces(timings.interfaceList);
    if (const std::optional<QString> failure = failureOf(listing)) {
        log(QStringLiteral("Warning: Failed to reset DNS on VPN adapter: ") + *failure);
        // Without the listing there is no telling which adapters still exist, so no DNS is
        // touched.
        co_return;
    }
    // Walks the names Windows reports and not the remembered ones: a tunnel adapter that has
    // already gone with its handle is passed over without a netsh call that would fail.
    for (const QString& name : NetshInterface::interfaceNames(listing.stdOutText())) {
        if (!changed.contains(name))
            continue;
        const CommandResult reset = co_await netsh.setDhcpDns(name, timings.dnsReset);
        if (const std::optional<QString> failure = failureOf(reset))
            log(QStringLiteral("Warning: Failed to reset DNS on VPN adapter: ") + *failure);
    }
    log(QStringLiteral("DNS reset on VPN adapter."));
}

// Awaited, unlike the flush at connect, so that the restore ends only after the flush has finished
// or its limit has run out.
QCoro::Task<void> WindowsNetworkSetup::flushDns()
{
    const IpConfig ipconfig(_runner);
    const Log log = _log;
    log(QStringLiteral("Flushing DNS cache..."));
    const CommandResult flushed = co_await ipconfig.flushDns(_timings.restoreFlush);
    if (const std::optional<QString> error = CommandFailureText::errorOf(flushed, QStringLiteral("timeout")))
        log(QStringLiteral("Warning: Failed to flush DNS cache: ") + *error);
    else
        log(QStringLiteral("DNS cache flushed."));
}

// Undoes the set-up in order: tunnel routes, server route, default gateway, DNS, IPv6, then the
// cache flush, so answers cached under the tunnel's DNS go after the servers have changed. Routing
// and IPv6 are judged separately: with just the IPv6 protection active, its restore is the only
// step that runs. The server address passed in must be the one used at connect.
QCoro::Task<void> WindowsNetworkSetup::_restoreOriginalRouting(std::optional<QString> serverIp)
{
    const Log log = _log;
    const Millis routeLimit = _timings.routeDelete;
    const bool ipv6Active = _ipv6.isActive && _ipv6.isActive();
    if (!_routingConfigured && !ipv6Active) {
        log(QStringLiteral("No network settings were changed by this session, nothing to restore."));
        co_return;
    }
    log(QStringLiteral("Restoring original network settings (BLOCKING)..."));
    if (_routingConfigured) {
        co_await removeTunnelRoutes();
        if (serverIp && _serverRouteGateway) {
            // A journal lost while connected gets the route again: one that stays is the next start's.
            if (const std::shared_ptr<RestoreJournal>& journal = _routeJournal.journal())
                journal->recordAfresh();
            log(QStringLiteral("Removing server-specific route for %1...").arg(*serverIp));
            // Cleared as it is read, so a repeated restore does not try to delete the same route
            // again; a route that could not be removed is left to the journal.
            const QString gateway = *std::exchange(_serverRouteGateway, std::nullopt);
            if (co_await RouteRemoval::removeServerRoute(_runner, _routeJournal, *serverIp, gateway, routeLimit, log))
                log(QStringLiteral("Server route removed."));
            else
                log(QStringLiteral("Warning: Failed to remove server route: still in place via %1; the restore journal keeps "
                                   "it for the next start")
                        .arg(gateway));
        }
        co_await restoreDefaultGateway();
        co_await resetChangedDns();
    }
    // Asked again instead of reusing the earlier answer, because the awaited steps in between give
    // other code time to change the protection's state.
    if (_ipv6.isActive && _ipv6.isActive() && _ipv6.restore)
        co_await _ipv6.restore();
    if (_routingConfigured) {
        log(QStringLiteral("DNS of physical adapters left as their user set it."));
        co_await flushDns();
    }
    // Cleared after the last awaited step, so the flag keeps saying there is something to restore
    // while the work is under way. A later call with IPv6 inactive then returns early.
    _routingConfigured = false;
    log(QStringLiteral("SUCCESS: Network settings restored."));
}

// Restarts the first adapter that is not excluded, which makes Windows bring up its network
// configuration anew. The names and wildcard descriptions keep the tunnel and loopback adapters
// from being picked, as restarting one of those would not bring back a default route.
QCoro::Task<void> WindowsNetworkSetup::_resetNetworkAdapter()
{
    const NetAdapters adapters(_runner);
    const Log log = _log;
    const Millis limit = _timings.adapterReset;
    log(QStringLiteral("Attempting network adapter reset as fallback..."));
    const QStringList names{QStringLiteral("OwlVPN"), WintunPacketForwarder::adapterName()};
    const QStringList descriptions{QStringLiteral("*Loopback*"), QStringLiteral("*Wintun*")};
    const CommandResult reset = co_await adapters.restartFirstAdapterExcept(names, descriptions, limit);
    if (const std::optional<QString> failure = failureOf(reset))
        log(QStringLiteral("Warning: Network adapter reset failed: ") + *failure);
    else
        log(QStringLiteral("Network adapter reset completed."));
}
