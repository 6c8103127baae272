#pragma once

#include "base/Async.h"
#include "base/Timings.h"
#include "models/Server.h"
#include "models/VpnConnection.h"
#include "providers/vpn/AutoReconnectService.h"
#include "providers/vpn/ConnectionWarmup.h"
#include "providers/PreferenceOpener.h"
#include "providers/servers/ReachableServerSearch.h"
#include "providers/vpn/VpnControllerActivity.h"
#include "providers/vpn/VpnProviderServices.h"
#include "services/tunnel/TrafficMeter.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

class AuthProvider;
class PreferenceStore;
class QTimer;
class ServerProvider;
class SettingsProvider;

// The VPN controller: the tunnel snapshot the views read, the server for the next connect,
// the user-facing error text, and the connect and disconnect requests of the views turned
// into calls of the tunnel facade. Requests are serialised (each waits a bounded time for
// the one under way), kept 2 s apart, held back by the 5 s cooldown after a disconnect, and
// moved to a reachable server when the requested one does not answer a TCP ping.
//
// While a signed-in tunnel is up it polls statistics every 2 s into the traffic meter and
// the account store, warms the tunnel up (30 s cap) and runs the session clock; a tunnel
// opened before sign-in is only given 120 s. An unexpected drop starts a reconnect cycle,
// at most three failed cycles in a row.
class VpnProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ statusName NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool isInCooldown READ isInCooldown NOTIFY changed)
    Q_PROPERTY(bool isWarmedUp READ isWarmedUp NOTIFY changed)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QStringList conflictingAdapters READ conflictingAdapters NOTIFY changed)
    // What the views show of the servers: identity, place and figures, never a credential.
    Q_PROPERTY(QVariant selectedServer READ selectedServerValue NOTIFY changed)
    Q_PROPERTY(QVariant connectedServer READ connectedServerValue NOTIFY changed)
    Q_PROPERTY(QString connectionTime READ connectionTimeText NOTIFY changed)
    Q_PROPERTY(qint64 bytesReceived READ bytesReceived NOTIFY changed)
    Q_PROPERTY(qint64 bytesSent READ bytesSent NOTIFY changed)
    Q_PROPERTY(QString downloadSpeed READ downloadSpeedText NOTIFY changed)
    Q_PROPERTY(QString uploadSpeed READ uploadSpeedText NOTIFY changed)
    Q_PROPERTY(QString publicIpAddress READ publicIpAddressText NOTIFY changed)
    Q_PROPERTY(QString vpnIpAddress READ vpnIpAddressText NOTIFY changed)
public:
    struct Timings
    {
        Millis pendingOperationWait{30000};
        Millis connectGap{2000};
        Millis busyWait{1500};
        Millis cooldown{5000};
        Millis cooldownWaitLimit{8000};
        Millis cooldownPoll{250};
        Millis signedInConnectTimeout{180000};
        Millis preLoginConnectTimeout{60000};
        // How long a connect the facade answered true waits for the status events under way.
        Millis statusDeliveryBound{2000};
        Millis tcpPingTimeout{3000};
        Millis postDisconnectIpDelay{3000};
        Millis connectedIpDelay{2000};
        Millis unknownIpRetry{8000};
        Millis initialIpWatch{5000};
        Millis serverRefreshBound{8000};
        Millis statsInterval{2000};
        Millis preLoginLimit{120000};
        Millis connectHookDelay{5000};
        Millis reconnectAfterDisconnect{2000};
        Millis reconnectAfterError{3000};
        Millis errorSessionStopDelay{100};
        ConnectionWarmup::Timings warmup;
        AutoReconnectService::Timings reconnect;
    };

    // What the controller reaches outside itself besides its services.
    struct Options
    {
        Timings timings;
        PreferenceOpener openPreferences = PreferenceOpeners::standard();
        QList<QUrl> warmupSites = ConnectionWarmup::defaultSites();
        // The TCP ping of servers before a connect; the real one when empty.
        ReachableServerSearch::Ping tcpPing;
    };

    static constexpr int reconnectBreakerCycles = 3;

    explicit VpnProvider(ServerProvider* serverProvider = nullptr, QObject* parent = nullptr);
    VpnProvider(ServerProvider* serverProvider, VpnProviderServices services, Options options,
                QObject* parent = nullptr);
    ~VpnProvider() override;

    // The state tree's update step; returns this.
    VpnProvider* update(AuthProvider* auth, SettingsProvider* settings);

    const VpnConnection& connection() const { return _connection; }
    const std::optional<Server>& selectedServer() const { return _selectedServer; }
    // A free account stays on a premium server it did not pick because the list it signed in
    // with holds no free server to move it to.
    bool keepsPremiumWithoutFreeServer() const;
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool isInCooldown() const { return _isInCooldown; }
    bool isWarmedUp() const { return _isWarmedUp; }
    bool isInitialized() const { return _isInitialized; }
    bool isBusy() const;
    QStringList conflictingAdapters() const;
    // The controller's own list, which nothing fills.
    const QList<Server>& servers() const { return _servers; }
    int failedReconnectCycles() const { return _failedReconnectCycles; }
    bool isAutoReconnecting() const { return _isAutoReconnecting; }
    bool isPreLoginTimerRunning() const;

    QCoro::Task<> connect(Server server);
    QCoro::Task<> disconnect();
    void selectServer(const Server& server);
    void updateSelectedServerFromList();
    QCoro::Task<> updatePublicIp();
    QCoro::Task<> refreshAdapterConflicts();
    void clearError();
    QCoro::Task<> reinitializeAutoLogUpload();
    void dispose();

    // ---- QML (results through QmlReply) ----
    // The server of that id from the server list (the selected one when it has that id).
    Q_INVOKABLE void connectToServer(const QString& serverId, const QJSValue& done);
    Q_INVOKABLE void disconnectTunnel(const QJSValue& done);
    Q_INVOKABLE void selectServerById(const QString& serverId);
    Q_INVOKABLE void refreshAdapterConflicts(const QJSValue& done);
    Q_INVOKABLE void reinitializeAutoLogUpload(const QJSValue& done);
    Q_INVOKABLE void clearErrorMessage() { clearError(); }
    // The pre-login tunnel over the built-in servers; answers the text for the user or null.
    Q_INVOKABLE void connectPreLogin(const QJSValue& done);

signals:
    void changed();

private:
    // Held by the meter as well, which may outlive the controller: samples that arrive after
    // it went are dropped.
    class BandwidthCallbackImpl final : public BandwidthCallback
    {
    public:
        explicit BandwidthCallbackImpl(VpnProvider* owner) : _owner(owner) {}
        void onBandwidthUpdate(const BandwidthStats& stats) override
        {
            if (_owner)
                _owner->_updateSpeedsFromBandwidth(stats);
        }

    private:
        QPointer<VpnProvider> _owner;
    };

    // The auto-reconnect switch, the server that dropped and its country, taken at the event.
    struct ReconnectPlan
    {
        bool autoReconnect = true;
        std::optional<Server> lastServer;
        QString countryCode;
    };

    // start-up and selection (VpnProvider.cpp)
    QCoro::Task<> _initialize();
    QCoro::Task<> _initializeServices();
    void _loadInitialData();
    void _saveSelectedServer(const Server& server);
    void _onServerListChanged();
    void _autoAssignLeastLoaded();
    void _onAuthChanged();
    void _startSessionOnRunningTunnel();
    QString _accountKey() const;
    void _adoptAccountSelection();
    std::optional<Server> _leastLoadedFreeServer() const;
    bool _isFreeAccount() const;
    void _notify() { emit changed(); }
    bool _isSignedIn() const;
    std::optional<QString> _token() const;
    QString _uploadEmail() const;
    void _setStatus(VpnStatus status);

    // connect and disconnect (VpnProviderConnect.cpp)
    QCoro::Task<> _waitForPendingOperation(QString purpose);
    QCoro::Task<> _waitForCooldown();
    QCoro::Task<> _keepConnectGap();
    QCoro::Task<std::optional<Server>> _chooseReachableServer(Server server);
    QCoro::Task<> _connectThroughFacade(Server server, Async::Completer<> operation);
    QCoro::Task<> _awaitStatusDelivery();
    QCoro::Task<int> _tcpPing(QString host, int port);
    QCoro::Task<std::optional<Server>> _findBestReachableServer(Server failed);
    void _tearDownTunnel();
    void _refreshServersAfterDisconnect();
    void _startCooldown();
    void _cancelCooldown();
    void _schedulePostDisconnectIpRefresh();
    QCoro::Task<> _retryUnknownVpnIp();

    // status events (VpnProviderStatus.cpp)
    void _handleStatusChange(VpnStatus status);
    void _onConnected();
    void _onDisconnected();
    void _onError();
    void _startPreLoginTimer();
    ReconnectPlan _reconnectPlan() const;
    void _considerReconnect(bool afterError);
    static QCoro::Task<> _runReconnectCycle(QPointer<VpnProvider> self, ReconnectPlan plan, bool afterError);
    static QCoro::Task<bool> _reconnectAttempt(QPointer<VpnProvider> self, Server server);

    // statistics and warm-up (VpnProviderMonitoring.cpp)
    void _startStatsMonitoring();
    void _stopStatsMonitoring();
    static QCoro::Task<> _onStatsTick(QPointer<VpnProvider> self);
    void _updateSpeedsFromBandwidth(const BandwidthStats& stats);
    void _startConnectionWarmup();
    void _stopConnectionWarmup();
    void _markWarmedUp(int generation);
    void _onWarmupCap(int generation);

    QString statusName() const;
    QString errorMessageText() const { return _errorMessage.value_or(QString()); }
    QVariant selectedServerValue() const;
    QVariant connectedServerValue() const;
    QString connectionTimeText() const { return _connection.connectionTimeText(); }
    qint64 bytesReceived() const { return _connection.bytesReceived(); }
    qint64 bytesSent() const { return _connection.bytesSent(); }
    QString downloadSpeedText() const { return _connection.formattedDownloadSpeed(); }
    QString uploadSpeedText() const { return _connection.formattedUploadSpeed(); }
    QString publicIpAddressText() const { return _connection.publicIpAddress().value_or(QString()); }
    QString vpnIpAddressText() const { return _connection.vpnIpAddress().value_or(QString()); }
    std::optional<Server> _serverById(const QString& serverId) const;

    VpnProviderServices _services;
    Options _options;
    QPointer<ServerProvider> _serverProvider;
    QPointer<AuthProvider> _authProvider;
    QPointer<SettingsProvider> _settingsProvider;
    QMetaObject::Connection _authConnection;
    PreferenceStore* _prefs = nullptr;
    bool _preferencesOpened = false;
    std::optional<Server> _selectionAwaitingStore; // chosen before the preference store was open

    VpnConnection _connection;
    VpnControllerActivity _activity{_connection};
    std::optional<Server> _selectedServer;
    std::optional<QString> _errorMessage;
    bool _isInCooldown = false;
    bool _isWarmedUp = false;
    bool _isInitialized = false;
    QList<Server> _servers;

    int _statusSubscription = 0;
    std::optional<QElapsedTimer> _lastConnectAttempt;
    QTimer* _cooldownTimer = nullptr;
    QTimer* _postDisconnectIpTimer = nullptr;
    QTimer* _tempVpnTimer = nullptr;
    QTimer* _statsTimer = nullptr;
    bool _userInitiatedDisconnect = false;
    bool _isAutoReconnecting = false;
    int _failedReconnectCycles = 0;
    bool _userSelectedServer = false;
    bool _autoAssignedServer = false;
    // The signed-in user whose server list the selection came from; empty for a selection made
    // before sign-in, whose record may lack the account's credentials, and
    // storedSelectionAccount for one restored from the store, which does not say whose it was.
    static constexpr const char* storedSelectionAccount = "stored";
    QString _selectionAccount;
    bool _disposed = false;

    std::shared_ptr<BandwidthCallbackImpl> _speedListener = std::make_shared<BandwidthCallbackImpl>(this);
    ConnectionWarmup* _warmup = nullptr;
};
