#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class CommandRunner;

// The IPv4 route table of Windows, changed through route.exe. Every address is checked to be a
// strict dotted IPv4 before it becomes an argument; a malformed one runs nothing and fails.
// The results are route.exe's own (it reports its failures on standard output); a time-out or
// a failed start is exit code 1.
class RouteTable
{
public:
    // One line of "route print" that names 0.0.0.0, read as the gateway discovery reads it.
    struct DefaultRouteLine
    {
        QString line;             // as printed, for the caller's own tests on its text
        QString gateway;          // the third address of the line
        QString interfaceAddress; // the fourth, empty when there is none
        int metric = 999;         // the number ending the line; 999 when it ends otherwise
    };

    // One row of the active IPv4 routes.
    struct ActiveRoute
    {
        QString destination;
        QString mask;
        QString gateway; // an address, or the on-link word in the system's language
        QString interfaceAddress;
        int metric = 0;
    };

    explicit RouteTable(std::shared_ptr<CommandRunner> runner);

    // route add <destination> mask <mask> <gateway> metric <metric>, in the active store only.
    QCoro::Task<CommandResult> addRoute(QString destination, QString mask, QString gateway, int metric,
                                        Millis timeout) const;
    // The same with "IF <index>" for an index above 0, which pins the route to that interface.
    QCoro::Task<CommandResult> addRouteOnInterface(QString destination, QString mask, QString gateway, int metric,
                                                   int interfaceIndex, Millis timeout) const;
    // route delete <destination> mask <mask> [<gateway>]: without a gateway every route to the
    // destination and mask goes, whatever its gateway.
    QCoro::Task<CommandResult> deleteRoute(QString destination, QString mask, QString gateway, Millis timeout) const;
    // The same with "IF <index>" for an index above 0: the route on that interface alone goes.
    QCoro::Task<CommandResult> deleteRouteOnInterface(QString destination, QString mask, QString gateway,
                                                      int interfaceIndex, Millis timeout) const;
    // route delete <destination>: every route to that destination, whatever its mask.
    QCoro::Task<CommandResult> deleteRoutesTo(QString destination, Millis timeout) const;
    // route print <destination>: the tables filtered to one destination; an empty one prints
    // the whole IPv4 table (route print -4).
    QCoro::Task<CommandResult> print(QString destination, Millis timeout) const;

    // Every line naming 0.0.0.0 that holds at least three dotted addresses, in order
    // (persistent routes, whose metric column may read "Default", included).
    static QList<DefaultRouteLine> linesNamingDefaultRoute(const QString& printed);
    // A line "0.0.0.0  0.0.0.0  <an IPv4 gateway> ..." among the active or persistent routes.
    static bool hasDefaultRouteViaAddress(const QString& printed);
    static QList<ActiveRoute> activeRoutes(const QString& printed);
    static bool listsActiveRoute(const QString& printed, const QString& destination, const QString& mask,
                                 const QString& gateway);

private:
    static QCoro::Task<CommandResult> ready(CommandResult result);
    static QCoro::Task<CommandResult> runRoute(std::shared_ptr<CommandRunner> runner, QStringList args, Millis timeout);

    std::shared_ptr<CommandRunner> _runner;
};
