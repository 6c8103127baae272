/*
 * Turns the server list into what the tab shows and decides where a tap leads, keeping no state of
 * its own, so a result depends only on the arguments. For the list, search and tier filter first,
 * and what remains goes either to the country grouping or to a stable sort. For a tap, tapOutcome
 * picks the dialog or page, while offeredServer may swap the tapped server for another of its
 * country.
 */
#include "ui/servers/ServerListRules.h"

#include "providers/servers/ServerDisplay.h"
#include "providers/servers/ServerGroupingUtil.h"
#include "providers/servers/SmartServerSelector.h"

#include <QUrl>
#include <algorithm>

namespace {

// Needs only operator<, so one helper serves texts and numbers. For QString that is a
// case-sensitive comparison by code unit: "Zurich" comes before "amsterdam".
template <typename T>
int serverListThreeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

QLocale serverListLocale(bool chinese)
{
    return chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
}

} // namespace

bool ServerListRules::matchesSearch(const Server& server, const QString& search)
{
    if (search.isEmpty())
        return true;
    // The text is matched as typed apart from case, spaces included: "LON" finds the city London.
    const QString needle = search.toLower();
    return server.name.toLower().contains(needle) || server.country.toLower().contains(needle) ||
           server.city.toLower().contains(needle);
}

double ServerListRules::loadRatio(const Server& server)
{
    // Avoids a division by zero and ranks such a server as full: 30 of 40 gives 0.75, while any
    // maximum below 1 gives 1.0.
    if (server.maxConnections < 1)
        return 1.0;
    return double(server.activeConnections) / double(server.maxConnections);
}

int ServerListRules::_compareKey(const Server& a, const Server& b, const QString& sortBy)
{
    if (sortBy == QLatin1String("name"))
        return serverListThreeWay(a.name, b.name);
    if (sortBy == QLatin1String("ping"))
        return serverListThreeWay(a.ping, b.ping);
    if (sortBy == QLatin1String("load"))
        return serverListThreeWay(loadRatio(a), loadRatio(b));
    if (sortBy == QLatin1String("country"))
        return serverListThreeWay(a.country, b.country);
    // An unknown key makes all servers equal, so the stable sort leaves them in list order within
    // each tier.
    return 0;
}

QList<Server> ServerListRules::entries(const QList<Server>& servers, const Query& query)
{
    QList<Server> kept;
    for (const Server& server : servers) {
        if (!matchesSearch(server, query.search))
            continue;
        if (query.filter == QLatin1String("premium") && !server.isPremium)
            continue;
        if (query.filter == QLatin1String("free") && server.isPremium)
            continue;
        kept.append(server);
    }
    // Grouping comes after the filters, so a country is represented only by servers that passed
    // them.
    if (query.groupByCountry)
        return ServerGroupingUtil::getRepresentativeServers(kept);
    std::stable_sort(kept.begin(), kept.end(), [&query](const Server& a, const Server& b) {
        if (a.isPremium != b.isPremium)
            return a.isPremium;
        const int order = _compareKey(a, b, query.sortBy);
        // Descending flips the comparison instead of reversing the result, which keeps ties in
        // place and premium on top: loads 0.5, 0.75, 0.5 become 0.75 and then the two 0.5 in their
        // old order.
        return query.ascending ? order < 0 : order > 0;
    });
    return kept;
}

QHash<QString, QString> ServerListRules::labels(const QList<Server>& servers, bool chinese)
{
    return ServerDisplay::labels(servers, chinese);
}

ServerListRules::TapOutcome ServerListRules::tapOutcome(const Server& tapped, bool premiumUser, const VpnViewState& vpn)
{
    // Tested before the connection, so a user without premium gets the offer even for the server
    // now connected.
    if (tapped.isHysteria2() && !premiumUser)
        return TapOutcome::premiumRequired;
    if (vpn.isConnected() && vpn.connectedServer && vpn.connectedServer->id == tapped.id)
        return TapOutcome::showHome;
    return vpn.isConnected() ? TapOutcome::switchDialog : TapOutcome::connectDialog;
}

Server ServerListRules::offeredServer(const Server& tapped, const QList<Server>& all, bool smartSelection, bool grouped)
{
    // The same condition as storesPreferredCountry; the two must change together.
    if (!smartSelection || !grouped)
        return tapped;
    return SmartServerSelector::getLeastLoadedServerByCountry(all, tapped.countryCode).value_or(tapped);
}

QString ServerListRules::cardTitle(const Server& server, const std::optional<QString>& label, bool chinese)
{
    const QString base = label ? *label : server.getLocalizedName(serverListLocale(chinese));
    if (server.isHysteria2())
        return base;
    return base + (chinese ? QStringLiteral("（支持智能分流）") : QStringLiteral(" (Smart Routing)"));
}

QString ServerListRules::connectionStatus(const Server& server, bool chinese)
{
    return (chinese ? QStringLiteral("在线人数：") : QStringLiteral("Online: ")) +
           QString::number(server.activeConnections) + "/" + QString::number(server.maxConnections);
}

QString ServerListRules::cardDrawnLine(const Server& server, const std::optional<QString>& selectedId)
{
    const bool selected = selectedId && *selectedId == server.id;
    return QStringLiteral("Server ") + server.name + QStringLiteral(" selected: ") +
           (selected ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", vpnProvider.selectedServer?.id: ") + selectedId.value_or(QStringLiteral("null")) +
           QStringLiteral(", server.id: ") + server.id;
}

QString ServerListRules::imageSource(const std::optional<QString>& url)
{
    if (!url || url->isEmpty())
        return {};
    const QUrl parsed(*url, QUrl::StrictMode);
    // A relative address has no scheme and is refused, as is an https address without a host.
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || parsed.host().isEmpty())
        return {};
    return parsed.toString(QUrl::FullyEncoded);
}
