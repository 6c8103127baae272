#include "services/engine/network/ChinaRouteSetJournal.h"

#include "services/engine/network/ChinaIpRoutes.h"

#include <QCryptographicHash>

namespace {

QList<ChinaRouteSetJournal::Set> routeSetsIn(const std::optional<Json>& entry)
{
    QList<ChinaRouteSetJournal::Set> sets;
    const Json* list = entry ? JsonUtil::find(*entry, "sets") : nullptr;
    if (!list || !list->is_array())
        return sets;
    for (const Json& item : *list) {
        const JsonUtil::FieldRead<QString> gateway = JsonUtil::readText(item, "gateway");
        const JsonUtil::FieldRead<qint64> metric = JsonUtil::readInteger(item, "metric");
        const JsonUtil::FieldRead<qint64> count = JsonUtil::readInteger(item, "count");
        const JsonUtil::FieldRead<QString> sha256 = JsonUtil::readText(item, "listSha256");
        if (gateway.ok() && metric.ok())
            sets << ChinaRouteSetJournal::Set{gateway.value, int(metric.value), count.ok() ? int(count.value) : 0,
                                              sha256.ok() ? sha256.value : QString()};
    }
    return sets;
}

std::optional<Json> routeSetEntryOf(const QList<ChinaRouteSetJournal::Set>& sets)
{
    if (sets.isEmpty())
        return std::nullopt;
    Json list = Json::array();
    for (const ChinaRouteSetJournal::Set& set : sets)
        list.push_back(Json{{"gateway", JsonUtil::toStd(set.gateway)},
                            {"metric", set.metric},
                            {"count", set.count},
                            {"listSha256", JsonUtil::toStd(set.listSha256)}});
    return Json{{"sets", list}};
}

} // namespace

QString ChinaRouteSetJournal::listSha256(const QStringList& list)
{
    return QString::fromLatin1(QCryptographicHash::hash(list.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool ChinaRouteSetJournal::record(const QString& gateway, int metric, int count, const QStringList& list) const
{
    if (!_journal || count <= 0)
        return true;
    const QString sha256 = listSha256(list);
    return _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        QList<Set> sets = routeSetsIn(current);
        auto same = std::find_if(sets.begin(), sets.end(), [&](const Set& set) { return set.gateway == gateway && set.metric == metric; });
        if (same == sets.end()) {
            sets << Set{gateway, metric, count, sha256};
        } else {
            // Removed by the ranges of the list, the set holds whatever both recordings added; the
            // list's hash stays only while both came from the same list.
            same->count = std::max(same->count, count);
            if (same->listSha256 != sha256)
                same->listSha256.clear();
        }
        return routeSetEntryOf(sets);
    });
}

void ChinaRouteSetJournal::forget(const QString& gateway) const
{
    if (!_journal)
        return;
    _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        QList<Set> sets = routeSetsIn(current);
        sets.removeIf([&](const Set& set) { return set.gateway == gateway; });
        return routeSetEntryOf(sets);
    });
}

std::optional<ChinaRouteSetJournal::Set> ChinaRouteSetJournal::recorded(const QString& gateway) const
{
    if (!_journal)
        return std::nullopt;
    for (const Set& set : routeSetsIn(_journal->entry(QString::fromLatin1(kind))))
        if (set.gateway == gateway)
            return set;
    return std::nullopt;
}

RestoreJournal::Kind ChinaRouteSetJournal::handlers(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths, Log log)
{
    RestoreJournal::Kind handler;
    handler.name = QString::fromLatin1(kind);
    handler.replay = [runner, paths, log](Json entry) -> QCoro::Task<bool> {
        bool allGone = true;
        for (const Set& set : routeSetsIn(entry)) {
            log(QStringLiteral("Restore journal: an earlier run left a set of %1 China routes via %2; removing them")
                    .arg(set.count)
                    .arg(set.gateway));
            // Another list than the recorded one names other ranges: only the bulk removal of
            // the ranges known now.
            auto listOfTheSet = [paths, sha256 = set.listSha256]() -> QStringList {
                if (!paths || sha256.isEmpty())
                    return {};
                const QStringList list = ChinaIpRoutes::loadChinaCidrs(*paths);
                return listSha256(list) == sha256 ? list : QStringList();
            };
            const std::shared_ptr<ChinaIpRoutes> routes = ChinaIpRoutes::create(set.gateway, runner, paths, {});
            if (!co_await routes->removeRecordedSet(listOfTheSet)) {
                log(QStringLiteral("Restore journal: the China routes via %1 could not all be removed; kept for the next start")
                        .arg(set.gateway));
                allGone = false;
            }
        }
        co_return allGone;
    };
    return handler;
}
