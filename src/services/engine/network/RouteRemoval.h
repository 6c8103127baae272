#pragma once

#include "base/Timings.h"
#include "platform/windows/RouteTable.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class CommandRunner;
class RouteJournal;

// Takes out routes the client added and reads the route table back before calling one gone:
// route.exe can exit 0 and leave the route in place. A route still listed is deleted once more;
// one whose table did not answer counts as still there, so its journal entry stays for the
// next start.
class RouteRemoval
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Route
    {
        QString destination;
        QString mask;
        QString gateway; // empty: the route via any gateway
        int interfaceIndex = 0; // above 0: the route on that interface alone (removeWithMetric)
        bool operator==(const Route&) const = default;
    };

    // True when the route is verified gone (or was never there). With a label, each delete
    // logs label + "exit=" + its exit code, or label + "error=" + why it gave no result.
    static QCoro::Task<bool> remove(std::shared_ptr<CommandRunner> runner, Route route, Millis commandTimeout,
                                    Log log = {}, QString label = {});
    // The deletes side by side, `batch` at a time, then one listing of the whole table; those
    // still listed are deleted once more. The routes not verified gone, in the given order.
    static QCoro::Task<QList<Route>> removeAll(std::shared_ptr<CommandRunner> runner, QList<Route> routes,
                                               Millis commandTimeout, int batch);
    // What a removal by metric left: routes still listed with the metric (all those tried when
    // the table did not answer), and routes listed with another metric or given without a
    // gateway, which are not the client's and were never deleted.
    struct MetricRemoval
    {
        QList<Route> notGone;
        QList<Route> notOurs;
        int deleted = 0; // listed with the metric, deleted and no longer listed
    };
    // Of routes each through its recorded gateway, deletes only those the table lists through
    // that gateway with `metric` alone (on the route's interface, when it names one): the table
    // is read before each of two rounds and once after. The deletes are bounded by the routes the table lists, whatever the list holds.
    static QCoro::Task<MetricRemoval> removeWithMetric(std::shared_ptr<CommandRunner> runner, QList<Route> routes, int metric,
                                                       Millis commandTimeout, int batch);
    // The VPN server's host route (via its gateway when one is known); it leaves the journal's
    // server route entry once verified gone. The one delete of that route for every path.
    static QCoro::Task<bool> removeServerRoute(std::shared_ptr<CommandRunner> runner, const RouteJournal& journal,
                                               QString address, QString gateway, Millis commandTimeout, Log log = {},
                                               QString label = {});

    static bool isListed(const QList<RouteTable::ActiveRoute>& table, const Route& route);
};
