/*
 * Resolves each service host name, checks the answer and installs a host route to it through the
 * physical gateway, with one coroutine per domain. An address is used only if it is a strict
 * dotted quad and HostRouteTarget does not refuse it. Accepted addresses go into a process-wide
 * map, which supplies the address when a later lookup fails, times out or gives no IPv4. The
 * journal entry is written before the route command runs, and a failed lookup or route command
 * ends in a log line.
 */
#include "services/engine/network/ApiBypassRoutes.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/DnsResolver.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/HostRouteTarget.h"

#include <QUrl>
#include <vector>

ApiBypassRoutes::ApiBypassRoutes(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log)), _routeJournal({}, _log)
{
}

QMap<QString, QString>& ApiBypassRoutes::ipCache()
{
    // Handed out by reference and without a lock, so whoever uses the map has to stay on one
    // thread.
    static QMap<QString, QString> cache;
    return cache;
}

QStringList ApiBypassRoutes::apiDomains()
{
    QStringList hosts;
    for (const QString& origin : PlatformContext::current().effectiveServiceDomains()) {
        const QString host = QUrl(origin).host();
        if (!host.isEmpty())
            hosts << host;
    }
    return hosts;
}

QCoro::Task<void> ApiBypassRoutes::addRoutes(QString gateway)
{
    // QCoro tasks start running when they are created, so the lookups already overlap while the
    // loop fills this vector.
    std::vector<QCoro::Task<void>> routes;
    for (const QString& domain : apiDomains())
        routes.push_back(addRoute(domain, gateway));
    co_await Async::whenAll(std::move(routes));
}

QCoro::Task<void> ApiBypassRoutes::addRoute(QString domain, QString gateway)
{
    std::optional<QString> address;
    try {
        // The outer optional is empty when the time limit passed; the inner one is the resolver's
        // own answer, which may be empty too.
        const std::optional<std::optional<QString>> resolved =
            co_await Async::withTimeout(DnsResolver::resolveHostname(domain), _timings.resolve);
        if (!resolved)
            throw std::runtime_error("timed out");
        address = *resolved;
    } catch (const std::exception& error) {
        _log("[BG Config] DNS for " + domain + " failed (" + QString::fromUtf8(error.what()) + ") — trying last known address");
    }
    // Only a plain dotted IPv4 becomes a route argument.
    if (address && !address->isEmpty() && !Ipv4Text::isStrictDottedQuad(*address)) {
        _log("[BG Config] Skipping address \"" + *address + "\" of " + domain + ": not an IPv4 address");
        // Clearing the address sends this run on to the cached one, just like a failed lookup.
        address.reset();
    }
    // Only an address out on the network leaves through the gateway; it is not kept either.
    if (address && !address->isEmpty()) {
        if (const std::optional<QString> refusal = HostRouteTarget::refusal(*address)) {
            _log("[BG Config] No bypass route for " + domain + " (" + *address + "): " + *refusal);
            // Unlike a malformed answer, a refused one ends the run: an older cached address is
            // not tried in its place.
            co_return;
        }
    }
    QMap<QString, QString>& cache = ipCache();
    if (address && !address->isEmpty()) {
        cache.insert(domain, *address);
    } else if (cache.contains(domain)) {
        address = cache.value(domain);
        _log("[BG Config] Using cached address for " + domain + ": " + *address);
    } else {
        _log("Warning: No address for " + domain
             + " and nothing cached — bypass route skipped. API calls for this domain will traverse the tunnel.");
        co_return;
    }

    const RouteTable routes(_runner);
    _routeJournal.record(QString::fromLatin1(RouteJournal::apiRoutesKind), gateway, {*address}, true);
    // With the default timings two adds of up to 5 s and one pause of 400 ms bound this loop at
    // about 10.4 s; no pause follows the last attempt.
    for (int attempt = 1; attempt <= _timings.tries; ++attempt) {
        const CommandResult result = co_await routes.addRoute(*address, "255.255.255.255", gateway, 1, _timings.routeAdd);
        const QString prefix = QStringLiteral("Warning: route add for %1 (%2) attempt %3/%4")
                                   .arg(domain, *address)
                                   .arg(attempt)
                                   .arg(_timings.tries);
        if (const std::optional<QString> error = CommandFailureText::errorOf(result)) {
            _log(prefix + " threw: " + *error);
        } else if (result.succeeded()) {
            _log("[BG Config] API bypass route added: " + domain + " (" + *address + ") via " + gateway);
            co_return;
        } else if (WindowsMessages::isAlreadyExists(result)) {
            // An earlier connect's (these routes stay), or the other run of this connect's.
            _log("[BG Config] API bypass route already in place: " + domain + " (" + *address + ") via " + gateway);
            co_return;
        } else {
            _log(prefix + ": " + CommandFailureText::describe(result));
        }
        if (attempt < _timings.tries)
            co_await Async::sleep(_timings.retryPause);
    }
    _log(QStringLiteral("Warning: Failed to add API bypass route for %1 after %2 attempts").arg(domain).arg(_timings.tries));
}
