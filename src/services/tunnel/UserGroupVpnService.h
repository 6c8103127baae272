#pragma once

#include "base/Async.h"
#include "base/Timings.h"
#include "services/tunnel/TunnelFacade.h"
#include "services/tunnel/TunnelFacadeActivity.h"

#include <QObject>
#include <memory>
#include <optional>

class BandwidthManager;
class QTimer;
class TunnelService;
class UsageTracker;
class UserService;
struct User;

// The tunnel facade: the one door through which the VPN controller drives the tunnel. Around
// the tunnel service it applies the account's rules: it refuses a premium server to an
// account without time left on it, runs the usage watcher and the throttling policy while a
// signed-in tunnel is up, works out the speed cap in kbit/s and hands it to the tunnel
// service, ends the tunnel when the daily time on a premium server is used up (unless
// QV_DISABLE_AUTO_DISCONNECT is "1") and throttles when the monthly data is.
//
// Connects and disconnects are serialised: each waits a bounded time for the one before it
// and completes only the completion signal it created itself, so an operation abandoned on
// time-out can neither finish the one that took over nor reset its state.
class UserGroupVpnService : public QObject, public TunnelFacade
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis limitCheckInterval{10000};
        Millis rewardInterval{60000};
        // How long an operation waits for the one before it.
        Millis pendingOperationWait{10000};
        // How long a disconnect waits for a disconnect already running.
        Millis runningDisconnectWait{8000};
        // The pause between the disconnect a connect runs first and the connect itself.
        Millis reconnectPause{500};
    };

    static UserGroupVpnService& instance();

    // A facade over the given services (the production instance takes the singletons).
    UserGroupVpnService(TunnelService& vpnService, UserService& userService, UsageTracker& usageTracker,
                        BandwidthManager& bandwidthManager);
    ~UserGroupVpnService() override;
    UserGroupVpnService(const UserGroupVpnService&) = delete;
    UserGroupVpnService& operator=(const UserGroupVpnService&) = delete;

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;

    VpnStatus status() const override;
    BroadcastController<VpnStatus>& statusStream() override { return _statusController; }
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    QCoro::Task<QString> getPublicIp() override;
    QCoro::Task<void> refreshConflictingAdapters() override;
    QStringList conflictingAdapters() const override;
    std::optional<QString> lastConnectError() const override;
    QCoro::Task<void> reportTunnelUnusable(QString detail) override;

    bool isConnected() const { return _activity.connected(); }
    bool isConnecting() const { return _activity.connecting(); }
    bool isDisconnecting() const { return _activity.disconnecting(); }
    bool isLimitDisconnecting() const { return _isLimitDisconnecting; }
    // An operation is under way (or abandoned and not yet ended).
    bool hasPendingOperation() const { return _activity.hasPendingOperation(); }
    bool timersRunning() const { return _limitCheckTimer != nullptr; }
    const std::optional<Server>& currentServer() const { return _currentServer; }

private:
    using Operation = TunnelFacadeActivity::Operation;

    void _onTunnelStatus(VpnStatus status);
    // Waits for the operation under way; on time-out abandons it (flags reset, its signal
    // completed for anyone else waiting on it).
    QCoro::Task<> _waitForPendingOperation(Millis bound);
    // Waits for the disconnect already running; true afterwards.
    QCoro::Task<bool> _joinRunningDisconnect();

    QCoro::Task<bool> _runConnect(Server server, ConnectOptions options, Operation& operation);
    bool _admitsConnect(const User& user, const Server& server) const;
    void _startAccountPolicy(const std::shared_ptr<User>& user, const Server& server);
    void _applySpeedAfterConnect(const User& user, const Server& server, bool isPremium, bool quotaThrottled);
    void _stopAccountTracking();
    QCoro::Task<> _disconnectInBackground();

    void _startTimers();
    void _stopTimers();
    void _checkLimits();
    void _handleLimitExceeded(bool exceeded);
    void _handleUsageLimitExceeded(const QString& reason);
    void _handleSpeedThrottled();
    void _handleThrottlingChanged(bool isThrottled, qint64 speedKbps);
    void _applyThrottling();
    void _updateZunoEarnings();
    void _startLimitDisconnect(const QString& logLine);
    bool _currentServerIsPremium() const;
    static bool _disableAutoDisconnect();

    Timings _timings;
    TunnelService& _vpnService;
    UserService& _userService;
    UsageTracker& _usageTracker;
    BandwidthManager& _bandwidthManager;

    TunnelFacadeActivity _activity;
    bool _isLimitDisconnecting = false;
    bool _usageListenersRegistered = false;
    QTimer* _limitCheckTimer = nullptr;
    QTimer* _rewardTimer = nullptr;
    std::optional<Server> _currentServer;
    BroadcastController<VpnStatus> _statusController;
    int _statusSubscription = 0;
};
