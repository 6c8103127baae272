#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class Paths;

// The restore journal's entries of the routes a connect adds, one kind per set: the server's
// host route, the two half-default routes, the China routes and the China DNS routes, each
// {"groups": [{"gateway": "192.168.1.1", "destinations": ["1.0.1.0/24", ...]}]}. An owner
// records the routes before it adds them and forgets them once they are deleted; a recording
// merges into what is there (a replay that failed left it), never replacing it. The API
// routes stay by design: their kind is marked "kept" and its replay leaves them alone.
//
// The replay deletes exactly the recorded routes (destination, mask and gateway), each gone
// once the route table no longer lists it, whatever route.exe answered; what is still listed
// stays in the entry for the next start. Programs of the user can write the journal, so a
// route is deleted only while the table lists it through the recorded gateway with the metric
// the client gives its kind (metricOf) and in the shape it gives it (hasShapeOf); one of
// another metric or shape, or recorded without an IPv4 gateway, is left alone and leaves the
// entry. The tunnel's half-default routes are the client's only on the adapter it made: they
// are recorded with its interface index and GUID ("adapter": {"index", "guid"} in the group)
// and deleted only on that interface while an adapter of that index still has that GUID; the
// same shape on another adapter (another VPN's), or recorded without an adapter, stays. Texts longer than any address or CIDR are no
// route of ours and are skipped unread.
class RouteJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto serverRouteKind = "serverRoute";
    static constexpr auto tunRoutesKind = "tunRoutes";
    static constexpr auto chinaRoutesKind = "chinaRoutes";
    static constexpr auto chinaDnsRoutesKind = "chinaDnsRoutes";
    static constexpr auto apiRoutesKind = "apiRoutes";

    struct Timings
    {
        Millis routeDelete{3000};
        int batch = 64; // deletes run side by side
        Millis adapterLookup{10000}; // the adapters listed once, for the tunnel's routes
    };

    // The adapter the tunnel's routes went on, by its interface index and GUID: a route of
    // the same shape on any other adapter is another program's.
    struct Adapter
    {
        int index = 0;
        QString guid;
        bool operator==(const Adapter& other) const
        {
            return index == other.index && guid.compare(other.guid, Qt::CaseInsensitive) == 0;
        }
    };

    // One gateway's routes of an entry.
    struct Group
    {
        QString gateway;
        QStringList destinations;
        std::optional<Adapter> adapter; // the tunnel's routes: the adapter they went on
        bool unproven = false; // added with nothing to show they were not there before: never deleted
    };

    // Without a journal nothing is recorded (tests of a single step).
    explicit RouteJournal(std::shared_ptr<RestoreJournal> journal = {}, Log log = {});

    void setJournal(std::shared_ptr<RestoreJournal> journal) { _journal = std::move(journal); }
    const std::shared_ptr<RestoreJournal>& journal() const { return _journal; }

    // Destinations are CIDRs ("203.0.113.10/32") or bare addresses (a host route).
    bool record(const QString& kind, const QString& gateway, const QStringList& destinations, bool kept = false) const;
    // The tunnel's routes, on the adapter the client made.
    bool recordOnAdapter(const QString& kind, const QString& gateway, const Adapter& adapter,
                         const QStringList& destinations) const;
    // Routes about to be added with nothing to show that they were not there before (the
    // table did not answer): a replay leaves them ("unproven": true in their group), and says
    // so, until markProven makes them the client's (the add said it put them in).
    bool recordUnproven(const QString& kind, const QString& gateway, const QStringList& destinations) const;
    void markProven(const QString& kind, const QString& gateway, const QStringList& destinations) const;
    void forget(const QString& kind, const QString& gateway, const QStringList& destinations) const;
    // The destinations recorded via the gateway now (those of a replay that failed among them).
    QStringList recorded(const QString& kind, const QString& gateway) const;
    // Forgets the routes an add did not put in (one that was there already is not ours),
    // except those recorded before the add: a failed replay left them, and they are ours.
    void forgetNotAdded(const QString& kind, const QString& gateway, const QStringList& destinations,
                        const QStringList& recordedBefore) const;
    // Every destination recorded via the gateway (a bulk removal of the named ranges took them all).
    void forgetGateway(const QString& kind, const QString& gateway) const;
    void clear(const QString& kind) const;

    // The destinations an entry holds for the gateway (all gateways when it is empty).
    static QStringList destinationsIn(const Json& entry, const QString& gateway = {});

    // The metric the client adds the routes of the kind with.
    static int metricOf(const QString& kind);
    // Whether the client adds routes of the kind in that shape: the server's and the China DNS
    // routes are host routes, the half-default routes the two halves via the tunnel's gateway.
    static bool hasShapeOf(const QString& kind, const QString& network, const QString& mask, const QString& gateway);
    // Deletes the routes of the kind the groups hold, as a replay does and with its log: only
    // those the client could have added (shape, metric, gateway; for the tunnel's routes the
    // adapter the client made, still of that identity), read back. The live restore gives it
    // what its own run recorded. The routes still listed after their deletes, or whose adapter
    // could not be looked at: to try again.
    static QCoro::Task<QList<Group>> deleteRecorded(QString kind, QList<Group> groups, std::shared_ptr<CommandRunner> runner,
                                                    Log log, Timings timings, QSet<QString> named = {});
    // The tunnel's two half-default routes via 10.8.0.1 ("0.0.0.0/1", "128.0.0.0/1"), as the
    // disconnect of this run deletes them: on the adapter it made alone (deleteRecorded). Without
    // the adapter none of those in the table is known to be ours: they are left, and said so.
    // The destinations still in place after their deletes.
    static QStringList tunRouteDestinations();
    static QCoro::Task<QStringList> deleteTunRoutes(std::shared_ptr<CommandRunner> runner, std::optional<Adapter> adapter,
                                                    Log log, Millis timeout);
    // The kinds whose routes a start-up replay deletes, in their order.
    static QStringList deletedKinds();
    // The China routes are the client's only to a range it names (namedChinaRanges: the coarse
    // blocks, the bundle's list and the fallback ranges); a recorded one to any other range,
    // the user's own among them, is left alone. Without the list no China route is deleted.
    static RestoreJournal::Kind handlers(const QString& kind, std::shared_ptr<CommandRunner> runner,
                                         std::shared_ptr<RestoreJournal> journal, Log log, Timings timings,
                                         QStringList namedChinaRanges = {});
    static RestoreJournal::Kind handlers(const QString& kind, std::shared_ptr<CommandRunner> runner,
                                         std::shared_ptr<RestoreJournal> journal, Log log)
    {
        return handlers(kind, std::move(runner), std::move(journal), std::move(log), Timings());
    }
    // The China ranges named as this client's bundle names them.
    static RestoreJournal::Kind handlers(const QString& kind, std::shared_ptr<CommandRunner> runner,
                                         std::shared_ptr<RestoreJournal> journal, Log log, const Paths& paths)
    {
        return handlers(kind, std::move(runner), std::move(journal), std::move(log), Timings(), namedChinaRanges(paths));
    }
    static QStringList namedChinaRanges(const Paths& paths);
    // The kept API routes: nothing to undo, the entry stays.
    static RestoreJournal::Kind keptHandlers();

private:
    void say(const QString& message) const;
    bool recordIn(const QString& kind, const QString& gateway, const std::optional<Adapter>& adapter, bool unproven,
                  const QStringList& destinations, bool kept) const;

    std::shared_ptr<RestoreJournal> _journal;
    Log _log;
};
