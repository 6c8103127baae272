#pragma once

#include "base/Timings.h"
#include "services/engine/network/RouteJournal.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class Paths;

// Smart mode's China DNS: host routes via the physical gateway for four mainland China DNS
// servers, and for Hysteria 2 the Name Resolution Policy Table rules that send China names to
// two of them (comment "Quorvia-ChinaDNS"); their removal; and the safety net that clears the
// bypass routes a crashed earlier connection left before every connect.
class ChinaDnsBypass
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis dnsRouteAdd{2000};
        Millis nrptAdd{20000};
        Millis nrptRemove{15000};
        Millis dnsRouteDelete{5000};
        Millis safetyNetRemoval{15000}; // the PowerShell removal of the listed ranges via the gateway
        Millis safetyNetDelete{500};    // each legacy route.exe delete
    };

    static constexpr auto nrptComment = "Quorvia-ChinaDNS";
    static constexpr int dnsRouteMetric = 5;
    // The restore journal's kind of the NRPT rules, {"comment": "Quorvia-ChinaDNS"}.
    static constexpr auto nrptJournalKind = "nrptRules";

    ChinaDnsBypass(std::shared_ptr<CommandRunner> runner, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    // Where the DNS routes and the rules are recorded before they are added.
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _routeJournal.setJournal(std::move(journal)); }
    // The replay of the rules a crashed run recorded: removed by their comment.
    static RestoreJournal::Kind nrptJournalHandlers(std::shared_ptr<CommandRunner> runner, Millis bound = Millis(15000));

    // AliDNS primary and secondary, Tencent's primary and secondary, in this order.
    static const QStringList& chinaDnsServers();
    // ".cn" and 47 domains of large mainland Chinese services.
    static const QStringList& nrptNamespaces();

    // Adds the four host routes one after the other, recording those that went in. Stops as
    // soon as `stillWanted` says no (checked after each add): the route of that last add is
    // deleted again instead of recorded, since the teardown that began meanwhile has already
    // taken the recorded ones.
    QCoro::Task<void> addChinaDnsRoutes(QString gateway, std::function<bool()> stillWanted = {});
    QCoro::Task<void> addNrptRules();
    // Removes every rule with this system's comment; never fails. Start-up calls it for the
    // rules of a crashed run.
    static QCoro::Task<void> removeChinaNrptRules(std::shared_ptr<CommandRunner> runner, Millis bound = Millis(15000));
    // True when the rules are gone: the removal ended with 0 and a count finds none left.
    static QCoro::Task<bool> removeChinaNrptRulesReporting(std::shared_ptr<CommandRunner> runner, Millis bound);
    // This system's rules, within this object's removal bound; they leave the journal once gone.
    QCoro::Task<void> removeOwnNrptRules();
    // The rules and the recorded host routes, each via its gateway and read back; only when
    // routes are recorded. What is still in place stays in the journal.
    QCoro::Task<void> removeDnsRoutes();
    // The safety net before every connect: the China routes and the China DNS host routes via
    // the gateway, each by its range and the gateway (a route of the user's own stays); nothing
    // without a gateway. The bundle's list comes through `paths`.
    QCoro::Task<void> ensureNoBypassRoutes(std::optional<QString> gateway, std::shared_ptr<Paths> paths);

    const QStringList& chinaDnsRoutes() const { return _chinaDnsRoutes; }

private:
    // Deletes the routes to the networks via the gateway that the table lists with the metric
    // (route.exe would take any metric's); how many went.
    QCoro::Task<int> _deleteAll(QStringList networks, QString mask, QString gateway, int metric, Millis bound);

    std::shared_ptr<CommandRunner> _runner;
    Log _log;
    RouteJournal _routeJournal;
    Timings _timings;
    QStringList _chinaDnsRoutes;
    QString _chinaDnsGateway; // the gateway _chinaDnsRoutes were added through
};
