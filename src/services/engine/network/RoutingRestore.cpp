/*
 * Undoes a TUN session's routing in a fixed order: the split routes go first, then the server's
 * host route if one was added, then, after a pause, a missing default route is put back, and the
 * DNS cache is flushed last. Failed commands are logged and the sequence goes on, while an
 * exception caught in restore() ends it at that point. The route journal is told which split
 * routes are really gone, so the others stay on record for a later start.
 */
#include "services/engine/network/RoutingRestore.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/RouteRemoval.h"

// The journal starts without a RestoreJournal until setJournal() supplies one. It is declared
// after _log in the class, so the _log it is given here has already been filled.
RoutingRestore::RoutingRestore(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log)), _routeJournal({}, _log)
{
}

QCoro::Task<void> RoutingRestore::restore(std::optional<QString> gateway, std::optional<QString> serverRoute,
                                          std::optional<RouteJournal::Adapter> tunAdapter)
{
    try {
        _log("Restoring original routing...");
        _log("Removing VPN split routes...");
        co_await _deleteSplitRoutes(tunAdapter);
        if (serverRoute) {
            _log("Removing server route for " + *serverRoute + "...");
            // An absent gateway and the literal text "null" both leave this empty; the removal
            // then gets no gateway to go by.
            QString via;
            if (gateway && *gateway != QLatin1String("null"))
                via = *gateway;
            const QString label = QStringLiteral("Delete server route: ");
            const bool gone =
                co_await RouteRemoval::removeServerRoute(_runner, _routeJournal, *serverRoute, via, _timings.command, _log, label);
            if (!gone)
                _log(QStringLiteral("Delete server route: not verified; kept for the next start"));
        }
        co_await Async::sleep(_timings.settle);

        if (!gateway || gateway->isEmpty() || *gateway == QLatin1String("null"))
            _log("WARNING: No original gateway stored, cannot restore default route");
        else
            co_await _ensureDefaultRoute(*gateway);

        _log("Flushing DNS cache...");
        const CommandResult flush = co_await IpConfig(_runner).flushDns(_timings.dnsFlush);
        if (const std::optional<QString> error = CommandFailureText::errorOf(flush))
            _log("DNS flush error: " + *error);
        else
            _log("DNS cache flushed");
        _log("Routing restoration complete");
    } catch (const std::exception& error) {
        _log("Error restoring routing: " + QString::fromUtf8(error.what()));
    }
}

// Deleted as a start-up replay deletes them, from what this run recorded rather than from the
// file (a program of the user can write that): on the adapter this run made alone, and read
// back, since a split route left behind would keep steering traffic into a tunnel that is down.
QCoro::Task<void> RoutingRestore::_deleteSplitRoutes(std::optional<RouteJournal::Adapter> tunAdapter)
{
    // Only destinations confirmed gone are forgotten: if one of the two is still there, it is
    // taken out of the list and its record survives.
    const QStringList stillThere = co_await RouteJournal::deleteTunRoutes(_runner, tunAdapter, _log, _timings.command);
    QStringList done = RouteJournal::tunRouteDestinations();
    for (const QString& destination : stillThere) {
        _log("Delete " + destination + ": still in place");
        done.removeAll(destination);
    }
    // Those left for want of the adapter are nothing a next start could prove ours either.
    _routeJournal.forget(QString::fromLatin1(RouteJournal::tunRoutesKind), {}, done);
}

QCoro::Task<void> RoutingRestore::_ensureDefaultRoute(QString gateway)
{
    _log("Verifying default gateway " + gateway + "...");
    const RouteTable routes(_runner);
    const int attempts = _timings.defaultRouteAttempts;
    // A successful add does not end the loop. The next pass prints the table again and returns
    // once the route shows up there, so with three attempts the first two adds are confirmed by a
    // later print. Failed prints use up an attempt too.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const QString of = QStringLiteral("%1/%2").arg(attempt).arg(attempts);
        const CommandResult printed = co_await routes.print(QStringLiteral("0.0.0.0"), _timings.command);
        if (const std::optional<QString> error = CommandFailureText::errorOf(printed)) {
            _log("Default route verification/restore error (attempt " + of + "): " + *error);
            co_await Async::sleep(_timings.retryPause);
            continue;
        }
        // The gateway is not passed in, so a default route through another address also counts as
        // present and nothing is added beside it.
        if (RouteTable::hasDefaultRouteViaAddress(printed.stdOutText())) {
            _log("Default route already exists");
            co_return;
        }
        _log("Default route missing, restoring (attempt " + of + ")...");
        const CommandResult added = co_await routes.addRoute("0.0.0.0", "0.0.0.0", gateway, 1, _timings.command);
        if (const std::optional<QString> error = CommandFailureText::errorOf(added)) {
            _log("Default route verification/restore error (attempt " + of + "): " + *error);
        } else {
            _log("Restore default gateway: exit=" + QString::number(added.exitCode));
            if (added.succeeded())
                _log("Default gateway restored successfully");
            else
                _log("Failed to restore default gateway: " + CommandFailureText::describe(added));
        }
        co_await Async::sleep(_timings.retryPause);
    }
}
