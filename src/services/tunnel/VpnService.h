#pragma once

#include "base/Async.h"
#include "base/Timings.h"
#include "platform/WintunLoader.h"
#include "services/engine/ConnectionEngine.h"
#include "services/tunnel/ConnectionTracker.h"
#include "services/tunnel/EgressCheck.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "services/tunnel/PublicIpLookup.h"
#include "services/tunnel/TunnelService.h"
#include "services/tunnel/TunnelActivity.h"
#include "services/tunnel/TunnelSetup.h"
#include "services/tunnel/VpnLog.h"
#include "services/tunnel/WintunTunnel.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class UserService;

// The process-wide tunnel service: one tunnel for one server at a time, on the engine path
// for VLESS and Hysteria 2 servers and on its own Wintun path for the others. It owns the
// tunnel status, maps the engine's events of the current attempt onto it, and forwards the
// backend records, the egress check, the public address, the permission check and the IPv6
// protection to their collaborators.
class VpnService : public TunnelService
{
public:
    struct Timings
    {
        Millis pendingDisconnectWait{30000};
        Millis busyConnectWait{500};
        Millis busyDisconnectWait{300};
        Millis reconnectPause{1000};
        Millis engineInitializeLimit{60000};
        Millis connectWatchdog{90000};
        Millis progressInterval{10000};
        Millis wintunDisconnectPause{500};
        ConnectionTracker::Timings tracking;
        EgressCheck::Timings egress;
        PublicIpLookup::Timings publicIp;
        Ipv6LeakProtection::Timings ipv6;
        WintunTunnel::Timings wintun;
    };

    // What the service reaches; each left empty gets the product's own.
    struct Collaborators
    {
        ConnectionEngine* engine = nullptr;       // V2RayService::instance()
        std::function<bool()> isAdministrator;     // AdminUtils::isRunningAsAdministrator
        std::optional<QStringList> publicIpServices; // PublicIpLookup::defaultServiceUrls()
        // The stored "user_token", else the account service's session token.
        std::function<std::optional<QString>()> token;
        // The fingerprint's device hash, else "windows-device-<ms>".
        std::function<QCoro::Task<QString>()> deviceId;
    };

    static VpnService& instance();
    explicit VpnService(Collaborators collaborators);
    VpnService(Collaborators collaborators, Timings timings);
    ~VpnService() override;

    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    void setTimings(Timings timings);

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    void setThrottling(bool enabled, int speedKbps) override;
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    std::optional<QString> getVpnIp() const override;

    VpnStatus status() const override { return _status; }
    BroadcastController<VpnStatus>& statusStream() override { return _statusController; }
    std::optional<QString> lastConnectError() const override;
    QStringList conflictingAdapters() const override { return _engine.conflictingAdapters(); }
    QCoro::Task<void> refreshConflictingAdapters() override { return _engine.detectConflictingAdapters(); }

    QCoro::Task<QString> getPublicIp() override { return _publicIpLookup.lookup(); }
    QCoro::Task<void> reportTunnelUnusable(QString code, QString detail) override;
    std::optional<QString> egressVerdict() const override { return _egressCheck.verdict(); }

    QCoro::Task<std::optional<QString>> checkUserPermissions(UserService& userService, ApiService& apiService,
                                                             std::optional<QString> token, bool isPremiumServer);

    std::optional<Server> currentServer() const { return _currentServer; }
    bool isInitialized() const { return _isInitialized; }
    bool isBusy() const { return _activity.busy(); }
    int connectAttempt() const { return _activity.currentAttempt(); }
    std::optional<QString> connectionId() const { return _tracker.connectionId(); }
    std::optional<QString> preConnectPublicIp() const { return _publicIpLookup.preConnectPublicIp(); }
    bool ipv6ProtectionActive() const { return _ipv6Protection.isActive(); }
    QList<Ipv6LeakSettings::Invocation> ipv6RestoreInvocations() const { return _ipv6Protection.restoreInvocations(); }
    // Before the exit's undo: the IPv6 protection's entry back in a journal that lost it.
    void recordIpv6ProtectionForExit() { _ipv6Protection.recordAfreshIfLost(); }
    const WintunBinding& wintun() const { return _wintun; }
    QString wintunPath() const { return _setup.wintunPath(); }
    TunnelSetup& setup() { return _setup; }
    qint64 throttleBytesPerSecond() const { return _wintunTunnel.forwarder().throttleBytesPerSecond(); }
    WintunTunnel& wintunTunnel() { return _wintunTunnel; }

private:
    static Collaborators withDefaults(Collaborators collaborators);

    QCoro::Task<bool> _connectSequence(Server server, ConnectOptions options);
    QCoro::Task<bool> _connectVless(Server server, ConnectOptions options);
    // The Wintun path: the tunnel's own adapter for the server types the engine does not carry.
    QCoro::Task<bool> _connectWintun(Server server, ConnectOptions options);
    QCoro::Task<bool> _runEngineConnect(Server server, ConnectOptions options, int attempt, QString* stage);
    // Only for the current attempt: a disconnect that began meanwhile owns the teardown.
    void _commitConnected(const Server& server, std::optional<QString> serverIp);
    QCoro::Task<void> _disconnectSteps();
    void _onEngineState(int attempt, V2RayConnectionState state);
    void _cancelEngineSubscription();
    void _updateStatus(VpnStatus status);
    void _log(const QString& message) { _vpnLog.write(message); }

    QCoro::Task<void> _disableIPv6LeakProtection() { return _ipv6Protection.disable(); }
    QCoro::Task<void> _restoreIPv6() { return _ipv6Protection.restore(); }
    void _scheduleEgressVerification(const Server& server) { _egressCheck.schedule(server); }
    void _startHeartbeat() { _tracker.startHeartbeat(); }
    void _stopHeartbeat() { _tracker.stopHeartbeat(); }
    QCoro::Task<QString> _getDeviceId();
    std::optional<QString> _storedToken() const;

    Collaborators _collaborators;
    Timings _timings;
    ConnectionEngine& _engine; // _v2rayService
    std::shared_ptr<CommandRunner> _commandRunner;
    std::shared_ptr<Paths> _paths;
    VpnLog _vpnLog;
    TunnelSetup _setup;
    WintunBinding _wintun;
    std::optional<QString> _serverIp;
    VpnStatus _status = VpnStatus::disconnected;
    bool _isInitialized = false;
    std::optional<Server> _currentServer;
    bool _isUsingV2Ray = false;
    std::optional<int> _v2rayStateSubscription;
    TunnelActivity _activity;
    BroadcastController<VpnStatus> _statusController;
    std::optional<QString> _lastConnectError;
    ConnectionTracker _tracker;
    PublicIpLookup _publicIpLookup;
    EgressCheck _egressCheck;
    Ipv6LeakProtection _ipv6Protection;
    WintunTunnel _wintunTunnel;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
