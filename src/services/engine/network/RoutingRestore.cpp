#include "services/engine/network/RoutingRestore.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/IpConfig.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/CommandFailureText.h"

namespace {
// Deleted now, or there was nothing to delete.
bool isGone(const CommandResult& result)
{
    return result.succeeded() || WindowsMessages::isElementNotFound(result);
}
} // namespace

RoutingRestore::RoutingRestore(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log)), _routeJournal({}, _log)
{
}

QCoro::Task<void> RoutingRestore::restore(std::optional<QString> gateway, std::optional<QString> serverRoute)
{
    try {
        _log("Restoring original routing...");
        _log("Removing VPN split routes...");
        QStringList splitGone;
        for (const char* destination : {"0.0.0.0", "128.0.0.0"})
            if (co_await _deleteSplitRoute(QString::fromLatin1(destination)))
                splitGone << QString::fromLatin1(destination) + QStringLiteral("/1");
        _routeJournal.forget(QString::fromLatin1(RouteJournal::tunRoutesKind), {}, splitGone);
        if (serverRoute) {
            const bool deleted = co_await _deleteServerRoute(*serverRoute);
            if (deleted)
                _routeJournal.forget(QString::fromLatin1(RouteJournal::serverRouteKind), {}, {*serverRoute});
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

QCoro::Task<bool> RoutingRestore::_deleteSplitRoute(QString destination)
{
    const RouteTable routes(_runner);
    const Millis bound = _timings.command;
    const QString label = "Delete " + destination + "/1: ";
    const std::function<QCoro::Task<CommandResult>()> deletion = [routes, destination, bound] {
        return routes.deleteRoute(destination, "128.0.0.0", QString(), bound);
    };
    co_return co_await _deleteTwice(label, deletion);
}

QCoro::Task<bool> RoutingRestore::_deleteServerRoute(QString destination)
{
    _log("Removing server route for " + destination + "...");
    const RouteTable routes(_runner);
    const Millis bound = _timings.command;
    const QString label = QStringLiteral("Delete server route: ");
    const std::function<QCoro::Task<CommandResult>()> deletion = [routes, destination, bound] {
        return routes.deleteRoutesTo(destination, bound);
    };
    co_return co_await _deleteTwice(label, deletion);
}

// A delete that failed is tried once more: these routes go nowhere else, and one left behind
// would keep steering traffic after the tunnel is down.
QCoro::Task<bool> RoutingRestore::_deleteTwice(QString label, std::function<QCoro::Task<CommandResult>()> deletion)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const CommandResult result = co_await deletion();
        if (const std::optional<QString> error = CommandFailureText::errorOf(result))
            _log(label + "error=" + *error);
        else
            _log(label + "exit=" + QString::number(result.exitCode));
        if (isGone(result))
            co_return true;
    }
    co_return false;
}

QCoro::Task<void> RoutingRestore::_ensureDefaultRoute(QString gateway)
{
    _log("Verifying default gateway " + gateway + "...");
    const RouteTable routes(_runner);
    const int attempts = _timings.defaultRouteAttempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const QString of = QStringLiteral("%1/%2").arg(attempt).arg(attempts);
        const CommandResult printed = co_await routes.print(QStringLiteral("0.0.0.0"), _timings.command);
        if (const std::optional<QString> error = CommandFailureText::errorOf(printed)) {
            _log("Default route verification/restore error (attempt " + of + "): " + *error);
            co_await Async::sleep(_timings.retryPause);
            continue;
        }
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
