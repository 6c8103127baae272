#pragma once

#include "base/Timings.h"
#include "ui/state/PreLoginTunnel.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "ui/state/QuorviaAppState.h"

// The tunnel banner of the sign-in and registration screens, one per screen: one connect at a
// time over a built-in server, and a grace period after each connect that came up, at whose
// end the tunnel is ended unless somebody has signed in by then (checked only while the screen
// still exists, also beneath another route). A successful sign-in on the screen ends the grace
// period and keeps the tunnel up.
class PreLoginTunnelController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // The log lines' tag: "LoginScreen" or "RegisterScreen".
    Q_PROPERTY(QString screenName READ screenName WRITE setScreenName NOTIFY appStateChanged)
    // "connecting", "connected" or "off".
    Q_PROPERTY(QString bannerState READ bannerState NOTIFY changed)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY changed)
public:
    static constexpr Millis gracePeriod{120000};
    static constexpr Millis reinitializeBound{5000};

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        PreLoginTunnel* tunnel = nullptr;
        std::function<bool()> signedIn;
    };

    explicit PreLoginTunnelController(QObject* parent = nullptr);
    ~PreLoginTunnelController() override;

    void setSeams(Seams seams);
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    QString screenName() const { return _screenName; }
    void setScreenName(const QString& name);
    QString bannerState() const;
    bool isConnecting() const { return _isConnectingVpn; }
    bool isTimerRunning() const { return _timerRunning; }

    // The banner's "连接" and "断开".
    Q_INVOKABLE void connectTunnel();
    Q_INVOKABLE void disconnectTunnel();
    QCoro::Task<> _connectTempVpn();
    QCoro::Task<> _disconnectFromBanner();

    // The success road of a sign-in or registration on this screen: the grace period ends
    // (the tunnel stays), the success line is logged and the automatic log upload is re-armed
    // for at most reinitializeBound, whatever its outcome.
    QCoro::Task<> keepAfterSignIn(QString successLine);

    static QString connectThrewText();

signals:
    void appStateChanged();
    void changed();

private:
    ScreenContext _context();
    PreLoginTunnel* _tunnel(bool create = true);
    bool _signedIn() const;
    void _startTimer(const ScreenContext& context);
    void _cancelTimer();
    QCoro::Task<> _runTimer(ScreenContext context, int generation);

    QPointer<QuorviaAppState> _appState;
    QString _screenName = QStringLiteral("LoginScreen");
    Seams _seams;
    std::unique_ptr<PreLoginTunnel> _ownTunnel;
    QMetaObject::Connection _tunnelChanged;
    bool _isConnectingVpn = false;
    bool _timerRunning = false;
    int _timerGeneration = 0;
};
