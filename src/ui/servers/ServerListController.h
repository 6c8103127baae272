#pragma once

#include "models/Server.h"
#include "ui/connection/ConnectionFlow.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/servers/ServerListRules.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>


// The server tab: its search, tier, sort and grouping, the entries they give of the server
// list (the list's model for the view), and the refreshes and taps. A connect confirmed here
// runs in the context of the root view, since the tab has ended by the time it runs.
class ServerListController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selectedFilter READ selectedFilter WRITE setSelectedFilter NOTIFY queryChanged)
    Q_PROPERTY(QString sortBy READ sortBy WRITE setSortBy NOTIFY queryChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending WRITE setSortAscending NOTIFY queryChanged)
    Q_PROPERTY(bool groupByCountry READ groupByCountry WRITE setGroupByCountry NOTIFY queryChanged)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString listState READ listState NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entryValues NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QVariantMap shortListWarning READ shortListWarning NOTIFY changed)
public:
    explicit ServerListController(QObject* parent = nullptr);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);

    QString searchQuery() const { return _query.search; }
    void setSearchQuery(const QString& text);
    QString selectedFilter() const { return _query.filter; }
    void setSelectedFilter(const QString& key);
    QString sortBy() const { return _query.sortBy; }
    void setSortBy(const QString& key);
    bool sortAscending() const { return _query.ascending; }
    void setSortAscending(bool ascending);
    bool groupByCountry() const { return _query.groupByCountry; }
    void setGroupByCountry(bool grouped);

    QString listState() const;
    QString errorText() const;
    bool isLoading() const;
    QVariantList entryValues() const;
    QVariantMap shortListWarning() const;
    // The entries for the current query, computed afresh from the server list.
    QList<Server> entries() const;

    Q_INVOKABLE void load();
    // The title bar's refresh with its notices.
    Q_INVOKABLE void refreshFromTitle(QObject* view);
    Q_INVOKABLE void forceRefresh();
    Q_INVOKABLE void tap(const QString& serverId, QObject* view);
    // A card of the list was drawn (its delegate made): its console line.
    Q_INVOKABLE void noteCardDrawn(const QString& serverId) const;

    // The connect-or-switch dialog and, once confirmed, home and the connect gate, all in the
    // root view's context (`root`), which outlives the tab.
    static QCoro::Task<> offerConnect(ConnectionFlow::Context root, Server server, bool isSwitch);
    static QVariantMap serverBox(const Server& server, bool chinese);
    // The server dialogs as the tab opens them: the premium offer, and the connect or switch.
    static DialogRequest premiumRequiredRequest(const Server& server, bool chinese);
    static DialogRequest connectRequest(const Server& server, bool isSwitch, bool chinese);

signals:
    void appStateChanged();
    void queryChanged();
    void changed();

private:
    QCoro::Task<> _tap(Server tapped, QObject* view);
    QCoro::Task<> _refreshFromTitle(QObject* view);
    bool _chinese() const;
    QList<Server> _all() const;

    QPointer<QuorviaAppState> _appState;
    QList<QMetaObject::Connection> _subscriptions;
    ServerListRules::Query _query;
};
