#pragma once

#include "ui/state/QuorviaAppState.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <functional>


// The home tab's cards as the view draws them, followed live from the state objects, and
// its actions: the first user-group check, pull-to-refresh, the short-list warning's forced
// refresh, the clean-cache button and the taps that switch tabs.
class HomeController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QVariantMap banner READ banner NOTIFY changed)
    Q_PROPERTY(QVariantMap statusCard READ statusCard NOTIFY changed)
    Q_PROPERTY(QVariantMap serverCard READ serverCard NOTIFY changed)
    Q_PROPERTY(QVariantMap shortListWarning READ shortListWarning NOTIFY changed)
    Q_PROPERTY(QVariantMap welcome READ welcome NOTIFY changed)
    Q_PROPERTY(QVariantMap membership READ membership NOTIFY changed)
    Q_PROPERTY(QVariantMap timeCard READ timeCard NOTIFY timeCardChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
public:
    explicit HomeController(QObject* parent = nullptr);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);

    QVariantMap banner() const;
    QVariantMap statusCard() const;
    QVariantMap serverCard() const;
    QVariantMap shortListWarning() const;
    QVariantMap welcome() const;
    QVariantMap membership() const;
    QVariantMap timeCard() const;
    bool refreshing() const { return _refreshing > 0; }

    Q_INVOKABLE static bool twoColumns(double width, double height);
    // After the first frame: the token to the user-group state and its check, not awaited.
    Q_INVOKABLE void start();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void forceRefresh(QObject* view);
    Q_INVOKABLE void cleanCache(QObject* view);
    Q_INVOKABLE void openServers();
    Q_INVOKABLE void openPlans();

    // The clean-cache button's road: confirmation, notice, the clean-up and its outcome.
    static QCoro::Task<> cleanCacheFlow(ScreenContext screen, std::function<QCoro::Task<>()> cleanup);
    // The clean-cache confirmation as the flow opens it.
    static DialogRequest cleanCacheRequest(bool chinese);
    // The short-list warning's refresh and its notice by the count afterwards.
    static QCoro::Task<> forceRefreshFlow(ScreenContext screen, std::function<QCoro::Task<>()> refresh,
                                          std::function<int()> serverCount);

signals:
    void appStateChanged();
    void changed();
    void timeCardChanged();
    void refreshingChanged();

private:
    QCoro::Task<> _refresh();
    bool _chinese() const;
    void _subscribe();

    QPointer<QuorviaAppState> _appState;
    QList<QMetaObject::Connection> _subscriptions;
    QTimer _tick;
    int _refreshing = 0;
};
