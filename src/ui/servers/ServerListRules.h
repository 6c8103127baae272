#pragma once

#include "models/Server.h"
#include "ui/state/VpnViewState.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// The server tab's decisions: which entries it shows for a search, tier, sort and grouping,
// the texts of a server card, and what a tap on a card leads to.
class ServerListRules
{
public:
    struct Query
    {
        QString search;
        // "all", "premium" or "free".
        QString filter = QStringLiteral("all");
        // "name", "ping", "load" or "country"; any other key keeps the tiers' order only.
        QString sortBy = QStringLiteral("load");
        bool ascending = true;
        bool groupByCountry = false;
    };

    enum class TapOutcome { premiumRequired, showHome, connectDialog, switchDialog };

    // Works on a copy: the list handed in keeps its order. Premium first in either direction;
    // servers equal under the key keep their order. Grouped, the representatives' own order
    // (premium countries first, then by country name) replaces the sort.
    static QList<Server> entries(const QList<Server>& servers, const Query& query);
    static bool matchesSearch(const Server& server, const QString& search);
    // activeConnections / maxConnections, 1.0 without a usable maximum.
    static double loadRatio(const Server& server);
    // Numbered over the whole list, so a server keeps its label whatever is searched.
    static QHash<QString, QString> labels(const QList<Server>& servers, bool chinese);

    static TapOutcome tapOutcome(const Server& tapped, bool premiumUser, const VpnViewState& vpn);
    // With the smart choice and grouping on, the least-loaded active server of the tapped
    // country in the whole list; else (or when there is none) the tapped server.
    static Server offeredServer(const Server& tapped, const QList<Server>& all, bool smartSelection, bool grouped);
    // The preferred country is stored only when the smart choice ran.
    static bool storesPreferredCountry(bool smartSelection, bool grouped) { return smartSelection && grouped; }

    // The card's title: the label (else the localized name), with the routing note for every
    // server but a Hysteria 2 one.
    static QString cardTitle(const Server& server, const std::optional<QString>& label, bool chinese);
    static QString connectionStatus(const Server& server, bool chinese);
    // The console line of a card as it is drawn: the server, whether it is the selected one,
    // and both ids ("null" for no selected server).
    static QString cardDrawnLine(const Server& server, const std::optional<QString>& selectedId);
    // Backend images are loaded over https only; anything else shows the replacement.
    static QString imageSource(const std::optional<QString>& url);

private:
    static int _compareKey(const Server& a, const Server& b, const QString& sortBy);
};
