/*
 * Records the routes the client adds, by kind, in the restore journal, and deletes those an
 * earlier run left behind. An entry is a list of groups, each with a gateway, its destinations and
 * perhaps an adapter or an unproven flag; changes parse the entry, edit the groups and serialise
 * them again inside one journal update. On replay, deleteRecorded filters the groups by proof,
 * adapter, shape and named range, has the remaining routes removed by metric, and returns what
 * must stay recorded. A route is therefore recorded before it is added and forgotten once it is
 * gone.
 */
#include "services/engine/network/RouteJournal.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetAdapters.h"
#include "services/engine/network/ChinaDnsBypass.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RouteRemoval.h"
#include "services/engine/network/TunRouting.h"

#include <QSet>

#include <limits>

namespace {

// "255.255.255.255" and "255.255.255.255/32": anything longer is no route of ours.
constexpr qsizetype maximumGatewayLength = 15;
constexpr qsizetype maximumDestinationLength = 18;

using RouteJournalGroup = RouteJournal::Group;

// {"index": 23, "guid": "{...}"}; anything else is no adapter.
std::optional<RouteJournal::Adapter> routeJournalAdapterIn(const Json& group)
{
    const Json* adapter = JsonUtil::find(group, "adapter");
    if (!adapter || !adapter->is_object())
        return std::nullopt;
    const JsonUtil::FieldRead<qint64> index = JsonUtil::readInteger(*adapter, "index");
    const JsonUtil::FieldRead<QString> guid = JsonUtil::readText(*adapter, "guid");
    // The index must fit an int, as it is narrowed below, and 38 characters are a GUID of 36 with
    // its two braces.
    if (!index.ok() || index.value <= 0 || index.value > std::numeric_limits<int>::max() || !guid.ok()
        || guid.value.isEmpty() || guid.value.size() > 38)
        return std::nullopt;
    return RouteJournal::Adapter{int(index.value), guid.value};
}

// Malformed groups and destinations are skipped, not reported. The updates rebuild the entry from
// this list, so whatever is skipped here also leaves the journal at the next one.
QList<RouteJournalGroup> routeJournalGroupsIn(const std::optional<Json>& entry)
{
    QList<RouteJournalGroup> groups;
    const Json* list = entry ? JsonUtil::find(*entry, "groups") : nullptr;
    if (!list || !list->is_array())
        return groups;
    for (const Json& item : *list) {
        const JsonUtil::FieldRead<QString> gateway = JsonUtil::readText(item, "gateway");
        const Json* destinations = JsonUtil::find(item, "destinations");
        if (!gateway.ok() || gateway.value.size() > maximumGatewayLength || !destinations || !destinations->is_array())
            continue;
        // A missing flag means proven. A value that is not a boolean counts as unproven, so a
        // damaged flag leads to a route being left alone, not deleted.
        const Json* unproven = JsonUtil::find(item, "unproven");
        RouteJournalGroup group{gateway.value, {}, routeJournalAdapterIn(item),
                                unproven && (!unproven->is_boolean() || unproven->get<bool>())};
        for (const Json& destination : *destinations)
            if (destination.is_string() && !destination.get<std::string>().empty()
                && destination.get<std::string>().size() <= std::size_t(maximumDestinationLength))
                group.destinations << JsonUtil::toQString(destination.get<std::string>());
        groups << group;
    }
    return groups;
}

// Groups without destinations are dropped, so callers may empty a group or add an empty one
// freely. When none remains the result is nothing at all, and the kept flag goes with it.
std::optional<Json> routeJournalEntryOf(const QList<RouteJournalGroup>& groups, bool kept)
{
    Json list = Json::array();
    for (const RouteJournalGroup& group : groups) {
        if (group.destinations.isEmpty())
            continue;
        Json destinations = Json::array();
        for (const QString& destination : group.destinations)
            destinations.push_back(JsonUtil::toStd(destination));
        Json item{{"gateway", JsonUtil::toStd(group.gateway)}, {"destinations", destinations}};
        if (group.adapter)
            item["adapter"] = Json{{"index", group.adapter->index}, {"guid", JsonUtil::toStd(group.adapter->guid)}};
        if (group.unproven)
            item["unproven"] = true;
        list.push_back(std::move(item));
    }
    if (list.empty())
        return std::nullopt;
    Json entry{{"groups", list}};
    if (kept)
        entry["kept"] = true;
    return entry;
}

bool routeJournalKept(const std::optional<Json>& entry)
{
    const Json* kept = entry ? JsonUtil::find(*entry, "kept") : nullptr;
    return kept && kept->is_boolean() && kept->get<bool>();
}

// "1.0.1.0/24" -> {"1.0.1.0", "255.255.255.0"}; a bare address is a host route.
std::optional<std::pair<QString, QString>> routeJournalNetworkAndMask(const QString& destination)
{
    const QString network = destination.section(QLatin1Char('/'), 0, 0);
    int prefix = 32;
    if (destination.contains(QLatin1Char('/'))) {
        bool numeric = false;
        prefix = destination.section(QLatin1Char('/'), 1).toInt(&numeric);
        if (!numeric || prefix < 0 || prefix > 32)
            return std::nullopt;
    }
    if (!Ipv4Text::isStrictDottedQuad(network))
        return std::nullopt;
    return std::make_pair(network, ChinaIpRoutes::cidrToNetmask(prefix));
}

// The text network|mask|gateway is put together by hand once more at the end of deleteRecorded;
// both must stay alike or routes still in the table would be forgotten. The interface is not part
// of it.
QString routeJournalKey(const RouteRemoval::Route& route)
{
    return route.destination + QLatin1Char('|') + route.mask + QLatin1Char('|') + route.gateway;
}

// Which recorded adapters are still the ones the client made: the same GUID under the index.
struct AdapterCheck
{
    QList<RouteJournal::Adapter> present;
    bool unanswered = false; // the adapters could not be listed: nothing is known of any

    // Nothing comes back for a group without an adapter, for an adapter that is gone and for a
    // listing that failed; the caller tells the last case by unanswered.
    std::optional<int> interfaceOf(const RouteJournalGroup& group) const
    {
        if (!group.adapter || !present.contains(*group.adapter))
            return std::nullopt;
        return group.adapter->index;
    }
};

// The parameters are taken by value because the coroutine is suspended while the adapters are
// listed, when a reference could outlive its object. log is called unchecked, so it must be set.
QCoro::Task<AdapterCheck> checkAdapters(std::shared_ptr<CommandRunner> runner, QList<RouteJournalGroup> groups,
                                        Millis timeout, RouteJournal::Log log)
{
    AdapterCheck check;
    qsizetype withoutAdapter = 0;
    QList<RouteJournal::Adapter> recorded;
    for (const RouteJournalGroup& group : groups) {
        if (!group.adapter)
            withoutAdapter += group.destinations.size();
        else if (!recorded.contains(*group.adapter))
            recorded << *group.adapter;
    }
    if (withoutAdapter > 0)
        log(QStringLiteral("Restore journal: %1 recorded routes of %2 left alone: recorded without the adapter they were "
                           "added on, so another program's may be among them")
                .arg(withoutAdapter)
                .arg(QString::fromLatin1(RouteJournal::tunRoutesKind)));
    // With no adapter recorded there is nothing to compare, and the listing is saved.
    if (recorded.isEmpty())
        co_return check;
    const std::optional<QList<NetAdapters::Identity>> listed = co_await NetAdapters(runner).identities(timeout);
    if (!listed) {
        check.unanswered = true;
        log(QStringLiteral("Restore journal: the adapters could not be listed; the routes of %1 are kept for the next start")
                .arg(QString::fromLatin1(RouteJournal::tunRoutesKind)));
        co_return check;
    }
    for (const RouteJournal::Adapter& adapter : recorded) {
        // Both parts must agree, since an index can be given to another adapter later: routes
        // recorded on index 23 with one GUID are left alone when 23 now carries another. The
        // GUID's letter case does not matter.
        const bool same = std::any_of(listed->cbegin(), listed->cend(), [&adapter](const NetAdapters::Identity& identity) {
            return identity.index == adapter.index && identity.guid.compare(adapter.guid, Qt::CaseInsensitive) == 0;
        });
        if (same)
            check.present << adapter;
        else
            log(QStringLiteral("Restore journal: the routes of %1 recorded on adapter %2 %3 left alone: no adapter of that "
                               "identity is there now (its routes went with it; another adapter's are not ours)")
                    .arg(QString::fromLatin1(RouteJournal::tunRoutesKind))
                    .arg(adapter.index)
                    .arg(adapter.guid));
    }
    co_return check;
}

} // namespace

bool RouteJournal::hasShapeOf(const QString& kind, const QString& network, const QString& mask, const QString& gateway)
{
    if (kind == QLatin1String(serverRouteKind) || kind == QLatin1String(chinaDnsRoutesKind))
        return mask == QLatin1String("255.255.255.255");
    if (kind == QLatin1String(tunRoutesKind))
        return gateway == QLatin1String(TunRouting::tunGateway) && mask == QLatin1String("128.0.0.0")
            && (network == QLatin1String("0.0.0.0") || network == QLatin1String("128.0.0.0"));
    return true; // the China routes: a range the client names, which the replay looks up
}

// The replay deletes a route only when the table shows this metric, so a value here has to equal
// the one the route is added with.
int RouteJournal::metricOf(const QString& kind)
{
    if (kind == QLatin1String(chinaRoutesKind))
        return ChinaIpRoutes::routeMetric;
    if (kind == QLatin1String(chinaDnsRoutesKind))
        return ChinaDnsBypass::dnsRouteMetric;
    return 1; // the server's host route and the half-default routes
}

RouteJournal::RouteJournal(std::shared_ptr<RestoreJournal> journal, Log log) : _journal(std::move(journal)), _log(std::move(log)) {}

void RouteJournal::say(const QString& message) const
{
    if (_log)
        _log(message);
}

bool RouteJournal::record(const QString& kind, const QString& gateway, const QStringList& destinations, bool kept) const
{
    return recordIn(kind, gateway, std::nullopt, false, destinations, kept);
}

bool RouteJournal::recordOnAdapter(const QString& kind, const QString& gateway, const Adapter& adapter,
                                   const QStringList& destinations) const
{
    return recordIn(kind, gateway, adapter, false, destinations, false);
}

// For routes whose place in the table could not be checked before the add. A replay does not
// delete them until markProven has moved them to a proven group.
bool RouteJournal::recordUnproven(const QString& kind, const QString& gateway, const QStringList& destinations) const
{
    return recordIn(kind, gateway, std::nullopt, true, destinations, false);
}

// Moves destinations from the unproven group of the gateway to its proven one. Only what was
// recorded as unproven moves: with A and B recorded, marking B and C leaves A unproven, makes B
// proven and does not add C.
void RouteJournal::markProven(const QString& kind, const QString& gateway, const QStringList& destinations) const
{
    if (!_journal || destinations.isEmpty())
        return;
    const QSet<QString> proven(destinations.cbegin(), destinations.cend());
    // One write: a crash in between leaves the route recorded one way or the other.
    _journal->update(kind, [&](std::optional<Json> current) -> std::optional<Json> {
        QList<RouteJournalGroup> groups = routeJournalGroupsIn(current);
        QStringList moved;
        for (RouteJournalGroup& group : groups)
            if (group.unproven && !group.adapter && group.gateway == gateway)
                group.destinations.removeIf([&](const QString& destination) {
                    const bool ours = proven.contains(destination);
                    if (ours)
                        moved << destination;
                    return ours;
                });
        auto target = std::find_if(groups.begin(), groups.end(), [&](const RouteJournalGroup& g) {
            return g.gateway == gateway && !g.adapter && !g.unproven;
        });
        // Looked up after the removal and taken again from the end when a group is appended, since
        // appending may move the list's storage and invalidate iterators.
        if (target == groups.end()) {
            groups << RouteJournalGroup{gateway, {}, std::nullopt, false};
            target = groups.end() - 1;
        }
        for (const QString& destination : moved)
            if (!target->destinations.contains(destination))
                target->destinations << destination;
        return routeJournalEntryOf(groups, routeJournalKept(current));
    });
}

// Adds destinations to the group with the same gateway, adapter and proof, making that group if
// needed. True also when there is no journal or nothing to record; false means the routes are not
// protected against a crash.
bool RouteJournal::recordIn(const QString& kind, const QString& gateway, const std::optional<Adapter>& adapter,
                            bool unproven, const QStringList& destinations, bool kept) const
{
    if (!_journal || destinations.isEmpty())
        return true;
    const RouteJournalGroup into{gateway, {}, adapter, unproven};
    QString error;
    const bool written = _journal->update(kind, [&](std::optional<Json> current) -> std::optional<Json> {
        QList<RouteJournalGroup> groups = routeJournalGroupsIn(current);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const RouteJournalGroup& g) {
            return g.gateway == gateway && g.adapter == into.adapter && g.unproven == into.unproven;
        });
        if (group == groups.end()) {
            groups << into;
            group = groups.end() - 1;
        }
        // A set keeps the check quick for long lists of ranges, and as it grows in the loop, a
        // destination given twice is stored once.
        QSet<QString> present(group->destinations.cbegin(), group->destinations.cend());
        for (const QString& destination : destinations)
            if (!present.contains(destination)) {
                group->destinations << destination;
                present << destination;
            }
        // Once set, kept stays through later records that do not ask for it, for as long as the
        // entry exists.
        return routeJournalEntryOf(groups, kept || routeJournalKept(current));
    }, &error);
    if (!written)
        say(QStringLiteral("Warning: could not write the restore journal (%1); a crash now would leave the %2 behind")
                .arg(error, kind));
    return written;
}

// An empty gateway stands for all gateways. The groups are matched by gateway alone, so proven,
// unproven and adapter groups all lose the destinations.
void RouteJournal::forget(const QString& kind, const QString& gateway, const QStringList& destinations) const
{
    if (!_journal || destinations.isEmpty())
        return;
    const QSet<QString> gone(destinations.cbegin(), destinations.cend());
    _journal->update(kind, [&](std::optional<Json> current) -> std::optional<Json> {
        if (!current)
            return current;
        QList<RouteJournalGroup> groups = routeJournalGroupsIn(current);
        for (RouteJournalGroup& group : groups)
            if (gateway.isEmpty() || group.gateway == gateway)
                group.destinations.removeIf([&](const QString& destination) { return gone.contains(destination); });
        return routeJournalEntryOf(groups, routeJournalKept(current));
    });
}

QStringList RouteJournal::recorded(const QString& kind, const QString& gateway) const
{
    if (!_journal)
        return {};
    const std::optional<Json> entry = _journal->entry(kind);
    return entry ? destinationsIn(*entry, gateway) : QStringList();
}

// Takes back the record of routes that were not added after all, except those recorded earlier,
// which an earlier add still answers for. With A, B and C given and B recorded before, A and C are
// forgotten.
void RouteJournal::forgetNotAdded(const QString& kind, const QString& gateway, const QStringList& destinations,
                                  const QStringList& recordedBefore) const
{
    QStringList notOurs = destinations;
    notOurs.removeIf([&recordedBefore](const QString& destination) { return recordedBefore.contains(destination); });
    forget(kind, gateway, notOurs);
}

void RouteJournal::forgetGateway(const QString& kind, const QString& gateway) const
{
    if (!_journal)
        return;
    // The read and the update are two steps, so a new destination recorded in between is not in
    // the list and stays.
    if (const std::optional<Json> entry = _journal->entry(kind))
        forget(kind, gateway, destinationsIn(*entry, gateway));
}

void RouteJournal::clear(const QString& kind) const
{
    if (_journal)
        _journal->clear(kind);
}

// Joins the groups as they are, unproven ones included, so a destination recorded in two groups
// appears twice.
QStringList RouteJournal::destinationsIn(const Json& entry, const QString& gateway)
{
    QStringList destinations;
    for (const RouteJournalGroup& group : routeJournalGroupsIn(entry))
        if (gateway.isEmpty() || group.gateway == gateway)
            destinations << group.destinations;
    return destinations;
}

// The kind apiRoutesKind is left out: keptHandlers gives it a replay that deletes nothing.
QStringList RouteJournal::deletedKinds()
{
    return {QString::fromLatin1(tunRoutesKind), QString::fromLatin1(serverRouteKind), QString::fromLatin1(chinaRoutesKind),
            QString::fromLatin1(chinaDnsRoutesKind)};
}

// Joins the three sources a China route can be named by. A recorded range found in none of them is
// not deleted by the replay, so a source missing here would leave its routes in the table.
QStringList RouteJournal::namedChinaRanges(const Paths& paths)
{
    QStringList named = ChinaIpRoutes::coarseBlocks();
    named << ChinaIpRoutes::loadChinaCidrs(paths) << ChinaIpRoutes::fallbackCidrs();
    return named;
}

// Returns the groups that must stay recorded, not those that were deleted. A route left alone on
// purpose is not among them, so an empty result does not mean that the table holds none of the
// recorded routes.
QCoro::Task<QList<RouteJournal::Group>> RouteJournal::deleteRecorded(QString kind, QList<Group> groups,
                                                                    std::shared_ptr<CommandRunner> runner, Log log,
                                                                    Timings timings, QSet<QString> named)
{
    // Only a route the table lists through the recorded gateway with the metric the client
    // gives this kind is deleted, and the table is read back: route.exe can exit 0 and leave
    // a route in place, and only a route no longer listed leaves the entry. Whatever the
    // entry holds, the deletes are bounded by the routes of ours in the table.
    // A route of a shape the client never gives this kind is not ours either: it goes with the entry.
    const bool onAdapters = kind == QLatin1String(tunRoutesKind);
    // Stays empty for the other kinds; interfaceOf then finds nothing and their routes carry
    // interface 0.
    AdapterCheck adapters;
    if (onAdapters)
        adapters = co_await checkAdapters(runner, groups, timings.adapterLookup, log);
    QList<RouteRemoval::Route> toDelete;
    QList<RouteRemoval::Route> unverified; // their adapter could not be looked at: kept
    qsizetype otherShapes = 0;
    qsizetype unnamed = 0;
    qsizetype unproven = 0;
    for (const RouteJournalGroup& group : groups) {
        // Put on neither list below: the route is not deleted, and by itself gives no reason to
        // keep the entry.
        if (group.unproven) {
            unproven += group.destinations.size();
            continue;
        }
        const std::optional<int> onInterface = adapters.interfaceOf(group);
        // A tunnel group is passed over when it has no adapter, or when the listing answered and
        // its adapter is gone. When the listing failed, a group with an adapter goes on, and its
        // routes end up in unverified.
        if (onAdapters && !onInterface && (!group.adapter || !adapters.unanswered))
            continue; // said by checkAdapters: not on the adapter the client made
        for (const QString& destination : group.destinations)
            if (const auto parts = routeJournalNetworkAndMask(destination)) { // else not a route anyone can delete
                const RouteRemoval::Route route{parts->first, parts->second, group.gateway, onInterface.value_or(0)};
                // The tests run from shape to name to adapter, and the first that applies decides,
                // so a route is counted once. A tunnel route of a wrong shape is dropped even when
                // the adapters could not be listed, because no later look would make it ours.
                if (!hasShapeOf(kind, parts->first, parts->second, group.gateway))
                    ++otherShapes;
                else if (kind == QLatin1String(chinaRoutesKind) && !named.contains(parts->first + QLatin1Char('|') + parts->second))
                    ++unnamed;
                else if (onAdapters && !onInterface)
                    unverified << route;
                else
                    toDelete << route;
            }
    }
    if (otherShapes > 0)
        log(QStringLiteral("Restore journal: %1 recorded routes of %2 left alone: the client adds none of that shape")
                .arg(otherShapes)
                .arg(kind));
    if (unnamed > 0)
        log(QStringLiteral("Restore journal: %1 recorded routes of %2 left alone: to ranges this client does not name "
                           "(the user's own route there stays)")
                .arg(unnamed)
                .arg(kind));
    if (unproven > 0)
        log(QStringLiteral("Restore journal: %1 recorded routes of %2 left alone: the route table did not answer before "
                           "their add, so the same route of the user's own may have been there already")
                .arg(unproven)
                .arg(kind));
    const RouteRemoval::MetricRemoval removal =
        co_await RouteRemoval::removeWithMetric(runner, toDelete, metricOf(kind), timings.routeDelete, timings.batch);
    if (!removal.notOurs.isEmpty())
        log(QStringLiteral("Restore journal: %1 recorded routes of %2 left alone: the table lists them through another "
                           "gateway or with another metric than %3")
                .arg(removal.notOurs.size())
                .arg(kind)
                .arg(metricOf(kind)));
    // Routes that would not go and routes that could not be checked are treated alike from here
    // on: both stay for another try.
    QSet<QString> notGoneKeys;
    for (const RouteRemoval::Route& route : removal.notGone + unverified)
        notGoneKeys << routeJournalKey(route);
    QList<RouteJournalGroup> left;
    for (const RouteJournalGroup& group : groups) {
        RouteJournalGroup remaining{group.gateway, {}, group.adapter, group.unproven};
        for (const QString& destination : group.destinations) {
            const auto parts = routeJournalNetworkAndMask(destination);
            if (parts && notGoneKeys.contains(parts->first + QLatin1Char('|') + parts->second + QLatin1Char('|') + group.gateway))
                remaining.destinations << destination;
        }
        if (!remaining.destinations.isEmpty())
            left << remaining;
    }
    co_return left;
}

QStringList RouteJournal::tunRouteDestinations()
{
    return {QStringLiteral("0.0.0.0/1"), QStringLiteral("128.0.0.0/1")};
}

// Deletes the live tunnel routes by the same checks as a replay, without changing the journal. An
// empty answer has two meanings: nothing of ours is left, or no adapter was known and nothing was
// tried.
QCoro::Task<QStringList> RouteJournal::deleteTunRoutes(std::shared_ptr<CommandRunner> runner, std::optional<Adapter> adapter,
                                                       Log log, Millis timeout)
{
    const QStringList halves = tunRouteDestinations();
    if (!adapter) {
        log(QStringLiteral("Split routes 0.0.0.0/1 and 128.0.0.0/1 via %1 left in place: the adapter they went on was "
                           "not identified, so those in the table may be another program's (ours go with the adapter)")
                .arg(QString::fromLatin1(TunRouting::tunGateway)));
        co_return QStringList();
    }
    Timings timings;
    // One limit serves both the adapter listing and the deletes; the batch limit keeps its
    // default.
    timings.routeDelete = timings.adapterLookup = timeout;
    QList<Group> recorded;
    recorded << Group{QString::fromLatin1(TunRouting::tunGateway), halves, adapter};
    const QList<Group> left = co_await deleteRecorded(QString::fromLatin1(tunRoutesKind), recorded, runner, log, timings);
    QStringList stillThere;
    for (const Group& group : left)
        stillThere << group.destinations;
    co_return stillThere;
}

RestoreJournal::Kind RouteJournal::handlers(const QString& kind, std::shared_ptr<CommandRunner> runner,
                                            std::shared_ptr<RestoreJournal> journal, Log log, Timings timings,
                                            QStringList namedChinaRanges)
{
    // Looked up by network and mask, whatever the text of the recorded range.
    QSet<QString> named;
    if (kind == QLatin1String(chinaRoutesKind))
        for (const QString& range : namedChinaRanges)
            if (const auto parts = routeJournalNetworkAndMask(range))
                named << parts->first + QLatin1Char('|') + parts->second;
    RestoreJournal::Kind handler;
    handler.name = kind;
    // The captures live in the lambda object, not in the coroutine's own frame, so the stored
    // replay has to outlive the task it returns.
    handler.replay = [kind, runner, journal, log, timings, named](Json entry) -> QCoro::Task<bool> {
        const QList<RouteJournalGroup> groups = routeJournalGroupsIn(entry);
        int count = 0;
        for (const RouteJournalGroup& group : groups)
            count += int(group.destinations.size());
        // The number is that of all recorded routes, before the checks that may leave some of them
        // alone.
        log(QStringLiteral("Restore journal: an earlier run left %1 routes of %2; deleting them").arg(count).arg(kind));
        const QList<RouteJournalGroup> left = co_await deleteRecorded(kind, groups, runner, log, timings, named);
        if (left.isEmpty())
            co_return true;
        int leftCount = 0;
        for (const RouteJournalGroup& group : left)
            leftCount += int(group.destinations.size());
        log(QStringLiteral("Restore journal: %1 routes of %2 could not be deleted; kept for the next start").arg(leftCount).arg(kind));
        // What was deleted leaves the entry; whatever was recorded meanwhile stays in it.
        QSet<QString> stillThere;
        // Keyed by gateway and recorded text, the same form as replayed and the update below, so
        // that the three can be compared.
        for (const RouteJournalGroup& group : left)
            for (const QString& destination : group.destinations)
                stillThere << group.gateway + QLatin1Char('|') + destination;
        // Looked up, never searched: a planted entry of many routes costs a pass over it.
        QSet<QString> replayed;
        for (const RouteJournalGroup& group : groups)
            for (const QString& destination : group.destinations)
                replayed << group.gateway + QLatin1Char('|') + destination;
        // The entry is read afresh, as it may have grown during the awaits. If A and B were
        // replayed, B is still there and C was recorded meanwhile, A goes while B and C stay.
        journal->update(kind, [&](std::optional<Json> current) -> std::optional<Json> {
            QList<RouteJournalGroup> now = routeJournalGroupsIn(current);
            for (RouteJournalGroup& group : now)
                group.destinations.removeIf([&](const QString& destination) {
                    const QString key = group.gateway + QLatin1Char('|') + destination;
                    return replayed.contains(key) && !stillThere.contains(key);
                });
            return routeJournalEntryOf(now, routeJournalKept(current));
        });
        // False although some routes may be gone, since the rest has to be tried again at the next
        // start.
        co_return false;
    };
    return handler;
}

// Gives the kind a handler whose replay does nothing and answers false, the same answer as for
// routes still to be dealt with, so its routes are not deleted at a start.
RestoreJournal::Kind RouteJournal::keptHandlers()
{
    RestoreJournal::Kind handler;
    handler.name = QString::fromLatin1(apiRoutesKind);
    handler.replay = [](Json) -> QCoro::Task<bool> { co_return false; };
    return handler;
}
