/*
 * Steers China DNS queries past the tunnel and takes that steering out again. Routes are added one
 * after another, and the object remembers the servers that went in and the gateway used; the
 * teardown works from that memory. The journal is written before a change and trimmed once an add
 * is refused or a removal is confirmed, so what could not be undone stays available for a replay.
 * The cleanup before a connect is separate: it works from the given gateway and from fixed or
 * journaled lists.
 */
#include "services/engine/network/ChinaDnsBypass.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/NrptRules.h"
#include "platform/windows/RouteTable.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/network/RouteRemoval.h"

#include <vector>

namespace {
const QString hostMask = QStringLiteral("255.255.255.255");

QString chinaDnsRoutesJournalKind()
{
    return QString::fromLatin1(RouteJournal::chinaDnsRoutesKind);
}
} // namespace

ChinaDnsBypass::ChinaDnsBypass(std::shared_ptr<CommandRunner> runner, Log log)
    : _runner(std::move(runner)), _log(std::move(log)), _routeJournal({}, _log)
{
}

const QStringList& ChinaDnsBypass::chinaDnsServers()
{
    static const QStringList servers{"223.5.5.5", "223.6.6.6", "119.29.29.29", "119.28.28.28"};
    return servers;
}

const QStringList& ChinaDnsBypass::nrptNamespaces()
{
    static const QStringList namespaces{
        ".cn",           ".baidu.com",    ".bdstatic.com",  ".sohu.com",      ".163.com",       ".126.net",
        ".sina.com",     ".weibo.com",    ".qq.com",        ".gtimg.com",     ".zhihu.com",     ".zhimg.com",
        ".douban.com",   ".taobao.com",   ".tmall.com",     ".alipay.com",    ".jd.com",        ".360buyimg.com",
        ".pinduoduo.com", ".meituan.com", ".dianping.com",  ".alicdn.com",    ".aliyun.com",    ".aliyuncs.com",
        ".myqcloud.com", ".qcloud.com",   ".wangsu.com",    ".chinacache.net", ".amap.com",     ".autonavi.com",
        ".dingtalk.com", ".bilibili.com", ".hdslb.com",     ".iqiyi.com",     ".youku.com",     ".ifeng.com",
        ".xinhuanet.com", ".toutiao.com", ".douyin.com",    ".douyinpic.com", ".kuaishou.com",  ".ctrip.com",
        ".qunar.com",    ".csdn.net",     ".ipip.net",      ".mi.com",        ".xiaomi.com",    ".bytedance.com"};
    return namespaces;
}

QCoro::Task<void> ChinaDnsBypass::addChinaDnsRoutes(QString gateway, std::function<bool()> stillWanted)
{
    // A new call forgets the previous list and gateway, so removeDnsRoutes() has to run first if
    // routes of an earlier call are still in place.
    _chinaDnsRoutes.clear();
    _chinaDnsGateway = gateway;
    const RouteTable routes(_runner);
    for (const QString& server : chinaDnsServers()) {
        // Asked before each add as well, so nothing is recorded or run for a server once the
        // teardown has begun.
        if (stillWanted && !stillWanted())
            co_return;
        // Read before the new record is made, so that a refused add can be told from an entry an
        // earlier run had already left for this server.
        const QStringList recordedBefore = _routeJournal.recorded(chinaDnsRoutesJournalKind(), gateway);
        _routeJournal.record(chinaDnsRoutesJournalKind(), gateway, {server});
        const CommandResult result =
            co_await routes.addRoute(server, "255.255.255.255", gateway, dnsRouteMetric, _timings.dnsRouteAdd);
        if (stillWanted && !stillWanted()) {
            bool gone = !result.succeeded() && !result.timedOut;
            if (!gone) { // a timed-out add may still have gone in
                const RouteRemoval::Route route{server, hostMask, gateway};
                gone = co_await RouteRemoval::remove(_runner, route, _timings.dnsRouteDelete, _log);
            }
            // If the delete did not get through, the entry stays and a replay can still remove the
            // route.
            if (gone)
                _routeJournal.forget(chinaDnsRoutesJournalKind(), gateway, {server});
            co_return;
        }
        if (!result.succeeded() && !result.timedOut)
            _routeJournal.forgetNotAdded(chinaDnsRoutesJournalKind(), gateway, {server}, recordedBefore);
        if (const std::optional<QString> error = CommandFailureText::errorOf(result)) {
            _log("[BG Config] WARNING: Failed to add route for " + server + ": " + *error);
        } else if (result.succeeded()) {
            _chinaDnsRoutes << server;
            _log("[BG Config] Added route for China DNS: " + server + " via " + gateway + " (metric 5)");
        }
    }
}

QCoro::Task<void> ChinaDnsBypass::addNrptRules()
{
    QStringList servers;
    servers << chinaDnsServers().at(0) << chinaDnsServers().at(2);
    if (const std::shared_ptr<RestoreJournal>& journal = _routeJournal.journal()) {
        QString error;
        // A journal that cannot be written does not hold the rules back: their comment alone is
        // enough to find and remove them.
        if (!journal->record(QString::fromLatin1(nrptJournalKind), Json{{"comment", nrptComment}}, &error))
            _log("[BG Config] Warning: could not write the restore journal: " + error);
    }
    // One call covers the whole namespace list, and its standard output is logged as the number of
    // rules added, for example "48/48".
    const CommandResult result =
        co_await NrptRules(_runner).addRules(nrptNamespaces(), servers, nrptComment, _timings.nrptAdd);
    if (const std::optional<QString> error = CommandFailureText::errorOf(result))
        _log("[BG Config] WARNING: Failed to add China NRPT rules: " + *error);
    else
        _log(QStringLiteral("[BG Config] Hysteria 2 Smart Mode: %1/%2 China DNS (NRPT) rules added")
                 .arg(result.stdOutText().trimmed())
                 .arg(nrptNamespaces().size()));
}

QCoro::Task<void> ChinaDnsBypass::removeChinaNrptRules(std::shared_ptr<CommandRunner> runner, Millis bound)
{
    co_await removeChinaNrptRulesReporting(std::move(runner), bound);
}

QCoro::Task<bool> ChinaDnsBypass::removeChinaNrptRulesReporting(std::shared_ptr<CommandRunner> runner, Millis bound)
{
    // A removal that did not get through is tried once more: a rule left behind keeps sending
    // China names to China's resolvers after the tunnel is down, until the next start.
    // PowerShell exits with 0 when the cmdlet failed quietly: the rules left are counted.
    const NrptRules rules(std::move(runner));
    // Each attempt may run two commands of up to `bound` each, so with 15 s the worst case is
    // about a minute.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const CommandResult result = co_await rules.removeRulesWithComment(nrptComment, bound);
        // A removal that reported failure goes straight to the next attempt; only one that claims
        // success is checked by the count.
        if (!result.succeeded())
            continue;
        const CommandResult counted = co_await rules.countRulesWithComment(nrptComment, bound);
        if (counted.succeeded() && NetTcpIp::lastNumberLine(counted.stdOutText()) == 0)
            co_return true;
    }
    co_return false;
}

QCoro::Task<void> ChinaDnsBypass::removeOwnNrptRules()
{
    // A copy rather than a reference, because setJournal() could replace the member while the
    // removal is awaited.
    const std::shared_ptr<RestoreJournal> journal = _routeJournal.journal();
    const bool removed = co_await removeChinaNrptRulesReporting(_runner, _timings.nrptRemove);
    if (removed && journal)
        journal->clear(QString::fromLatin1(nrptJournalKind));
}

RestoreJournal::Kind ChinaDnsBypass::nrptJournalHandlers(std::shared_ptr<CommandRunner> runner, Millis bound)
{
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(nrptJournalKind);
    // The recorded JSON is not read, since the fixed comment identifies the rules. The runner is
    // captured by value, which keeps it alive for as long as the handler exists.
    kind.replay = [runner, bound](Json) { return removeChinaNrptRulesReporting(runner, bound); };
    return kind;
}

QCoro::Task<void> ChinaDnsBypass::removeDnsRoutes()
{
    // The rules are tied to the routes here: when no route went in they are left alone too, and
    // removeOwnNrptRules() is the call that takes them out.
    if (_chinaDnsRoutes.isEmpty())
        co_return;
    // The rules go first, so that names are no longer sent to these servers by the time the routes
    // to them disappear.
    co_await removeOwnNrptRules();
    _log(QStringLiteral("Removing %1 China DNS routes...").arg(_chinaDnsRoutes.size()));
    // Each via the gateway it was added through, and read back: a route left would keep China
    // DNS queries outside the tunnel.
    QStringList gone;
    for (const QString& server : _chinaDnsRoutes) {
        const RouteRemoval::Route route{server, hostMask, _chinaDnsGateway};
        if (co_await RouteRemoval::remove(_runner, route, _timings.dnsRouteDelete, _log))
            gone << server;
    }
    if (gone.size() < _chinaDnsRoutes.size())
        _log(QStringLiteral("China DNS routes still in place: %1 of %2; kept for the next start")
                 .arg(_chinaDnsRoutes.size() - gone.size())
                 .arg(_chinaDnsRoutes.size()));
    _routeJournal.forget(chinaDnsRoutesJournalKind(), _chinaDnsGateway, gone);
    // Emptied even when a delete failed; from here on only the journal knows the routes that are
    // left.
    _chinaDnsRoutes.clear();
    _log("China DNS routes removed");
}

QCoro::Task<int> ChinaDnsBypass::_deleteAll(QStringList networks, QString mask, QString gateway, int metric, Millis bound)
{
    QList<RouteRemoval::Route> routes;
    for (const QString& network : networks)
        routes << RouteRemoval::Route{network, mask, gateway};
    // The batch size equals the length of the list, so all deletes belong to one batch.
    const RouteRemoval::MetricRemoval removal =
        co_await RouteRemoval::removeWithMetric(_runner, routes, metric, bound, int(routes.size()));
    co_return removal.deleted;
}

QCoro::Task<void> ChinaDnsBypass::ensureNoBypassRoutes(std::optional<QString> gateway, std::shared_ptr<Paths> paths)
{
    // Without a gateway no delete could tell our routes from the user's own to the same ranges:
    // what a crashed run left is the restore journal's, replayed with the gateways it recorded.
    if (!gateway) {
        _log("Route cleanup: no physical gateway known; the restore journal holds what earlier runs added");
        co_return;
    }
    // Ranges recorded by earlier runs join the removal, because the current list may no longer
    // name them.
    const QStringList recorded = _routeJournal.recorded(QString::fromLatin1(RouteJournal::chinaRoutesKind), *gateway);
    const bool removedInBulk = co_await ChinaIpRoutes::removeAllBypassRoutesForGateway(*gateway, _runner, std::move(paths),
                                                                                      recorded, _timings.safetyNetRemoval);
    if (removedInBulk) {
        // The bulk removal works from the China ranges only, so the four DNS host routes need
        // deletes of their own, matched by their own metric of 5.
        co_await _deleteAll(chinaDnsServers(), "255.255.255.255", *gateway, dnsRouteMetric, _timings.safetyNetDelete);
        _log("Route cleanup: PowerShell bulk-delete succeeded, skipped legacy deletes");
        co_return;
    }
    QStringList coarseNetworks;
    for (const QString& block : ChinaIpRoutes::coarseBlocks())
        coarseNetworks << block.section(QLatin1Char('/'), 0, 0);
    // These single deletes cover the coarse blocks and the DNS servers, not the detailed ranges.
    int removed = co_await _deleteAll(coarseNetworks, "255.0.0.0", *gateway, ChinaIpRoutes::routeMetric, _timings.safetyNetDelete);
    removed += co_await _deleteAll(chinaDnsServers(), "255.255.255.255", *gateway, dnsRouteMetric, _timings.safetyNetDelete);
    _log(QStringLiteral("Route cleanup: removed %1 legacy routes; PowerShell bulk-delete already ran").arg(removed));
}
