/*
 * Deletes routes through RouteTable and judges the result by a later listing of the route table,
 * not by the exit code of the delete. Single routes, lists and metric-bound lists share the same
 * helper for the delete, and each path gives a route at most two deletes. An unanswered listing
 * proves nothing, so the routes it should have checked stay on the list. The server route path
 * adds one step: its journal entry goes only after the read-back.
 */
#include "services/engine/network/RouteRemoval.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/RouteMetrics.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/RouteJournal.h"

#include <QSet>
#include <vector>

namespace {
// The /32 mask: the delete and the read-back then concern one address and not a network around it.
const QString hostMask = QStringLiteral("255.255.255.255");

QCoro::Task<CommandResult> deleteOne(const RouteTable& routes, const RouteRemoval::Route& route, Millis timeout)
{
    return routes.deleteRouteOnInterface(route.destination, route.mask, route.gateway, route.interfaceIndex, timeout);
}

// The listing of the table, nothing when it did not answer.
QCoro::Task<std::optional<QList<RouteTable::ActiveRoute>>> listed(RouteTable routes, QString destination, Millis timeout)
{
    const CommandResult printed = co_await routes.print(destination, timeout);
    if (!printed.succeeded())
        co_return std::nullopt;
    co_return RouteTable::activeRoutes(printed.stdOutText());
}
// "exit=<code>", or "error=<why>" for a delete that gave no result.
QString answerText(const CommandResult& deleted)
{
    if (const std::optional<QString> error = CommandFailureText::errorOf(deleted))
        return QStringLiteral("error=") + *error;
    return QStringLiteral("exit=") + QString::number(deleted.exitCode);
}

// The error text replaces the described result when the command gave none. The suffix tells a
// route seen in the table from one that merely could not be checked.
QString stillThereText(const RouteRemoval::Route& route, const CommandResult& deleted, bool tableRead)
{
    QString answer = CommandFailureText::describe(deleted);
    if (const std::optional<QString> error = CommandFailureText::errorOf(deleted))
        answer = *error;
    QString line = QStringLiteral("Route %1 mask %2 still in place after its delete (%3)").arg(route.destination, route.mask, answer);
    if (!tableRead)
        line += QStringLiteral("; the route table did not answer");
    return line;
}
} // namespace

bool RouteRemoval::isListed(const QList<RouteTable::ActiveRoute>& table, const Route& route)
{
    return std::any_of(table.cbegin(), table.cend(), [&route](const RouteTable::ActiveRoute& row) {
        return row.destination == route.destination && row.mask == route.mask
            && (route.gateway.isEmpty() || row.gateway == route.gateway);
    });
}

QCoro::Task<bool> RouteRemoval::remove(std::shared_ptr<CommandRunner> runner, Route route, Millis commandTimeout, Log log,
                                       QString label)
{
    const RouteTable routes(runner);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const CommandResult deleted = co_await deleteOne(routes, route, commandTimeout);
        if (log && !label.isEmpty())
            log(label + answerText(deleted));
        const std::optional<QList<RouteTable::ActiveRoute>> table = co_await listed(routes, route.destination, commandTimeout);
        // Both halves are needed: without the first, a listing that failed would pass for a table
        // without the route.
        if (table && !isListed(*table, route))
            co_return true;
        if (log)
            log(stillThereText(route, deleted, table.has_value()));
    }
    co_return false;
}

QCoro::Task<QList<RouteRemoval::Route>> RouteRemoval::removeAll(std::shared_ptr<CommandRunner> runner, QList<Route> routes,
                                                                Millis commandTimeout, int batch)
{
    const RouteTable table(runner);
    QList<Route> left = routes;
    for (int attempt = 1; attempt <= 2 && !left.isEmpty(); ++attempt) {
        // A batch of 0 or less becomes 1; otherwise start would not advance and the loop would not
        // end. With 130 routes and a batch of 64 the slices hold 64, 64 and 2.
        const qsizetype step = std::max(1, batch);
        for (qsizetype start = 0; start < left.size(); start += step) {
            std::vector<QCoro::Task<void>> deletes;
            const QList<Route> slice = left.mid(start, step);
            // The lambda captures nothing and takes its arguments by value: the coroutine keeps
            // its own copies, while captures would die with the temporary lambda at the end of the
            // statement.
            for (const Route& route : slice)
                deletes.push_back([](RouteTable t, Route r, Millis timeout) -> QCoro::Task<void> {
                    co_await deleteOne(t, r, timeout);
                }(table, route, commandTimeout));
            co_await Async::whenAll(std::move(deletes));
        }
        const std::optional<QList<RouteTable::ActiveRoute>> shown = co_await listed(table, QString(), commandTimeout);
        if (!shown)
            continue; // nothing verified: every route is tried once more, then kept
        QSet<QString> present;
        for (const RouteTable::ActiveRoute& row : *shown) {
            present << row.destination + QLatin1Char('|') + row.mask + QLatin1Char('|') + row.gateway;
            present << row.destination + QLatin1Char('|') + row.mask + QLatin1Char('|');
        }
        left.removeIf([&present](const Route& route) {
            return !present.contains(route.destination + QLatin1Char('|') + route.mask + QLatin1Char('|') + route.gateway);
        });
    }
    co_return left;
}

QCoro::Task<RouteRemoval::MetricRemoval> RouteRemoval::removeWithMetric(std::shared_ptr<CommandRunner> runner,
                                                                        QList<Route> routes, int metric,
                                                                        Millis commandTimeout, int batch)
{
    MetricRemoval removal;
    QList<Route> pending;
    // Without a well-formed gateway there is nothing to hold a table row against, so such a route
    // is set aside before any command runs.
    for (const Route& route : routes)
        (Ipv4Text::isStrictDottedQuad(route.gateway) ? pending : removal.notOurs) << route;
    const RouteMetrics metrics(runner);
    const RouteTable table(runner);
    constexpr int reads = 3;
    QSet<QString> tried;
    for (int read = 1; read <= reads && !pending.isEmpty(); ++read) {
        const std::optional<RouteMetrics::Listing> listing = co_await metrics.read(commandTimeout);
        if (!listing)
            continue; // nothing deleted unread: the next round reads again, the last keeps them all
        QList<Route> listed;
        // Sorts by what the table shows now. With A listed at the metric, B at another and C at
        // neither, A stays pending, B goes to notOurs and C drops out of both lists, needing no
        // delete. Since this runs on each answered read, a route whose metric changed between
        // rounds is not deleted again.
        for (const Route& route : pending) {
            const RouteMetrics::Standing standing =
                listing->standing(route.destination, route.mask, route.gateway, metric, route.interfaceIndex);
            if (standing == RouteMetrics::Standing::withAnotherMetric)
                removal.notOurs << route;
            else if (standing == RouteMetrics::Standing::withMetric)
                listed << route;
        }
        pending = listed;
        // The third read only verifies: what it still lists is reported in notGone without another
        // delete.
        if (read == reads)
            break;
        for (const Route& route : pending)
            tried << route.destination + QLatin1Char('|') + route.mask + QLatin1Char('|') + route.gateway + QLatin1Char('|')
                    + QString::number(route.interfaceIndex);
        const qsizetype step = std::max(1, batch);
        for (qsizetype start = 0; start < pending.size(); start += step) {
            std::vector<QCoro::Task<void>> deletes;
            for (const Route& route : pending.mid(start, step))
                deletes.push_back([](RouteTable t, Route r, Millis timeout) -> QCoro::Task<void> {
                    co_await deleteOne(t, r, timeout);
                }(table, route, commandTimeout));
            co_await Async::whenAll(std::move(deletes));
        }
    }
    removal.notGone = pending;
    removal.deleted = int(tried.size() - pending.size());
    co_return removal;
}

// The journal is held by reference and used after the wait, so it must outlive the task.
// Forgetting comes last: if the delete fails or the run ends midway, the entry is still there for
// a replay.
QCoro::Task<bool> RouteRemoval::removeServerRoute(std::shared_ptr<CommandRunner> runner, const RouteJournal& journal,
                                                  QString address, QString gateway, Millis commandTimeout, Log log,
                                                  QString label)
{
    const Route route{address, hostMask, gateway};
    const bool gone = co_await remove(std::move(runner), route, commandTimeout, log, label);
    if (gone)
        journal.forget(QString::fromLatin1(RouteJournal::serverRouteKind), {}, {address});
    co_return gone;
}
