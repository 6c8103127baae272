#pragma once

#include "base/Async.h"
#include "base/BroadcastController.h"
#include "services/engine/ConnectionEngine.h"
#include "base/DateTime.h"
#include "base/Timings.h"
#include "models/Server.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/ConnectionStatsReader.h"
#include "services/engine/EngineActivity.h"
#include "services/engine/EngineBinaries.h"
#include "services/engine/EngineCommandLines.h"
#include "services/engine/EngineLog.h"
#include "services/engine/EngineMonitors.h"
#include "services/engine/EngineOutputReaders.h"
#include "services/engine/EngineProcesses.h"
#include "services/engine/HeldEngineConfigurations.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/SpeedMeter.h"
#include "services/engine/ThrottleState.h"
#include "services/engine/V2RayConnectionState.h"
#include "services/engine/network/ApiBypassRoutes.h"
#include "services/engine/network/ChinaDnsBypass.h"
#include "services/engine/network/ChinaRouting.h"
#include "services/engine/network/ConflictingAdapterDetector.h"
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/PhysicalGateway.h"
#include "services/engine/network/PreConnectCleanup.h"
#include "services/engine/network/ProxySettings.h"
#include "services/engine/network/RoutingRestore.h"
#include "services/engine/network/TunInterfaceSetup.h"
#include "services/engine/network/TunRouting.h"
#include "services/engine/splittunnel/SplitTunnelHelper.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;
class HttpToSocksProxy;
struct CommandResult;
class Paths;
class RateLimitingProxy;
class QTimer;
class RestoreJournal;
class SplitTunnelManager;
class SystemProxy;

// The connection engine: one process-wide object that runs the outside engines (the Xray
// core or the Hysteria 2 client, and tun2socks) for one VPN server at a time, publishes its
// state on a broadcast stream and logs into the engine log "vpn_log.txt". The rest of the
// program calls it under its own names; each step forwards to a collaborator that owns its
// state (EngineLog, EngineBinaries, EngineProcesses, LocalPortSet, the monitors with the
// receive-stall check, the speed meter, the throttle, the config writers, the system proxy
// with its restore journal, the pre-connect clean-up, the conflicting-adapter detection and
// the split-tunnel helper). Its connect and its disconnect are classes of its own
// (ConnectSequence, EngineTeardown), as they run its private steps.
class V2RayService : public ConnectionEngine
{
public:
    struct Timings
    {
        Millis routeCleanupTimeout{1000};

        // The connect sequence.
        Millis hostResolution{10000};
        Millis leftoverChinaRoutes{10000};
        Millis leftoverChinaDnsRoutes{5000};
        Millis reconnectCooldown{4000};
        Millis earlyExitPause{200};
        Millis earlyExitProbe{50};
        Millis socksWait{40000};
        Millis relayWait{10000};
        Millis coarseChinaRoutes{5000};
        Millis adapterPass{200};
        int adapterPasses = 50;
        Millis adapterQuery{500};
        Millis exitCodeProbe{100};

        // The disconnect: each step's bound, all of them together, and the watchdog.
        Millis treeKill{1000};
        Millis relayStop{1000};
        Millis httpProxyStop{1000};
        Millis systemProxyStep{10000};
        Millis chinaRoutesStep{30000};
        Millis chinaDnsRoutesStep{10000};
        Millis routingStep{12000};
        Millis cleanupBound{35000};
        Millis watchdog{45000};

        // The monitors and the statistics.
        Millis healthInterval{30000};
        Millis healthExitProbe{100};
        Millis trafficInterval{10000};
        Millis rxStallInterval{10000};
        Millis metricsRequest{1500};
        Millis adapterStatistics{5000};
        Millis restartExitWait{2000};
        Millis restartPause{1000};
    };

    static V2RayService& instance();

    V2RayService(const V2RayService&) = delete;
    V2RayService& operator=(const V2RayService&) = delete;

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // Extracts the engine files and clears leftover tunnel routes; inert once it succeeded.
    // Rethrows the first error of its steps and then stays uninitialised.
    QCoro::Task<void> initialize() override;

    // The connect sequence, the teardown, the throttle and the statistics.
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    void setThrottling(bool enabled, int speedKbps) override;
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    QCoro::Task<void> detectConflictingAdapters() override { return _detectConflictingAdapters(); }
    std::optional<Server> currentServer() const override { return _currentServer; }

    BroadcastController<V2RayConnectionState>& stateStream() override { return _stateController; }
    std::optional<QString> lastConnectError() const override { return _lastConnectError; }
    QStringList conflictingAdapters() const override { return _conflictDetector.conflictingAdapters(); }
    bool isInitialized() const { return _isInitialized; }
    // The tunnel is up; a connect or a disconnect is under way.
    bool isConnected() const { return _activity.connected(); }
    bool isBusy() const { return _activity.busy(); }

    // Undoes what a crashed or killed earlier run left in the restore journal: the user's
    // proxy settings come back while the registry still shows this client's loopback proxy,
    // and IPv6 comes back on the adapters whose binding the tunnel service switched off; an
    // unreadable journal is logged and only this client's own proxy is switched off.
    QCoro::Task<void> replayRestoreJournal();
    // Why the replay at start-up could not read the journal, answered once: the window tells
    // the user, since what the last session changed may not all have been given back.
    std::optional<QString> takeUnreadableJournal() { return std::exchange(_unreadableJournal, std::nullopt); }
    // The same replay when the client leaves: nothing of this run is in use any more, so the
    // system proxy's entry is replayed too.
    QCoro::Task<void> replayRestoreJournalAtExit();
    // Ends the children the restore journal recorded, each by its id while it still runs the
    // recorded executable; never a process by its image name alone.
    QCoro::Task<void> endRecordedProcesses();

    // What the exit path needs to end the engine's children and put the system proxy back when
    // the process leaves without a disconnect: the PIDs of the running children (proxy client,
    // tun2socks, split-tunnel helper), whether system-proxy mode is in force, and the user's
    // proxy values saved before the switch.
    QList<qint64> runningProcessIds() const;
    bool systemProxyActive() const;
    std::optional<ProxySettings> savedSystemProxy() const;
    // The restore journal holds the user's proxy values: the exit's replay writes them back.
    bool systemProxyRecorded() const;
    // Before the exit switches ProxyEnable off itself: recorded as the forced disable's, so the
    // replay still gives the user's value back; false when it must stay as it is.
    bool recordSystemProxySwitchOffAtExit();
    // Before the exit writes the user's proxy values back itself: a journal that lost them
    // records them again (SystemProxy::recordSavedValuesForExit).
    void recordSystemProxyForExit();
    // Before the exit undoes this run's changes: a journal that a program of the user cut short
    // or removed while connected is written afresh with what this run knows it changed (routes,
    // the China set with its ranges file, NRPT rules, the engines), so the undo is read back
    // and what fails stays for the next start.
    void recordInstalledForExit();
    // The exit ends the engine's children itself: no monitor may take that for a crash.
    void stopMonitorsForExit();

    // The current local port set, read by every listener and client of a port.
    static int socksPort() { return LocalPortSet::current().socksPort(); }
    static int rateLimitPort() { return LocalPortSet::current().rateLimitPort(); }
    static int httpPort() { return LocalPortSet::current().httpPort(); }
    static int rateLimitHttpPort() { return LocalPortSet::current().rateLimitHttpPort(); }
    static int metricsPort() { return LocalPortSet::current().metricsPort(); }

    // The detailed China routes of smart mode: still being installed, and in place.
    bool chinaRoutesInstalling() const override { return _chinaRouting.chinaRoutesInstalling(); }
    bool chinaRoutesActive() const override { return _chinaRouting.chinaRoutesActive(); }

    // Removes the China DNS rules a crashed run left behind; start-up calls it once.
    static QCoro::Task<void> removeChinaNrptRules();

    // The Xray document for a VLESS server, or nothing when the record lacks what VLESS needs.
    std::optional<QString> generateXrayConfig(const Server& server, const QStringList& excludedApps, bool duzErozu,
                                              const std::optional<QString>& physicalIp, const QString& routingMode,
                                              const QString& serverAddress, bool splitTunneling);

    // The engine's own tests reach its specified private steps through this; it is defined
    // with them.
    class TestAccess;

private:
    class ConnectSequence;
    class EngineTeardown;

    V2RayService(); // _internal

    using Engine = EngineProcesses::Kind;

    // --- the engine's own steps, shared by its connect, disconnect and monitors ---

    void _emitState(V2RayConnectionState state);
    [[nodiscard]] QCoro::Task<bool> _failConnect(QString reason);

    // Monitors, statistics and throttling (EngineMonitors, ConnectionStatsReader).
    QCoro::Task<void> _applyPendingThrottlingIfNeeded();
    void _startXrayHealthMonitor();
    void _stopXrayHealthMonitor();
    void _startTrafficSimulation();
    void _stopTrafficSimulation();
    void _startRxStallDetection();
    void _stopRxStallDetection();
    QCoro::Task<void> _restartProxyClient();
    [[nodiscard]] QCoro::Task<ConnectionStats> _getTunInterfaceStats();
    void _log(const QString& message);
    QCoro::Task<void> _appendLogToFile(QString line);

    QCoro::Task<void> _extractExecutable(QString assetPath, QString destination);
    QCoro::Task<void> _tryCopyBundledWinDivertIntoBinDir();
    QCoro::Task<void> _cleanupLeftoverRoutes();

    [[nodiscard]] QCoro::Task<bool> _areLocalProxyPortsFree();
    [[nodiscard]] QCoro::Task<bool> _relocateLocalProxyPorts();
    [[nodiscard]] QCoro::Task<bool> _waitForTcpPortListening(int port, std::optional<Millis> timeout = std::nullopt);

    // System proxy (SystemProxy) and the pre-connect clean-up (PreConnectCleanup,
    // ConflictingAdapterDetector).
    [[nodiscard]] QCoro::Task<bool> _enableSystemProxy(int port);
    [[nodiscard]] QCoro::Task<bool> _restoreSystemProxy();
    QCoro::Task<void> _forceDisableSystemProxy();
    QCoro::Task<void> _cleanupSystemProxyOnDisconnect();
    [[nodiscard]] QCoro::Task<bool> _ensureLocalProxyPorts();
    QCoro::Task<void> _forceCleanupBeforeConnect();
    [[nodiscard]] QCoro::Task<bool> _tryFreeLocalProxyPorts();
    QCoro::Task<QSet<qint64>> _getListeningPidsOnPort(int port);
    [[nodiscard]] QCoro::Task<std::optional<QString>> _getImageNameForPid(qint64 pid);
    [[nodiscard]] QCoro::Task<bool> _tryKillPidIfOwnedByVpnComponents(qint64 pid);
    QCoro::Task<void> _detectConflictingAdapters();
    PreConnectCleanup::Engine _cleanupView();

    // Split tunnelling (SplitTunnelHelper, SplitTunnelManager).
    [[nodiscard]] QCoro::Task<bool> _startWinDivertSplitTunnel(QStringList excludedApps, QString serverHost,
                                                 std::function<bool()> stillWanted = {});
    [[nodiscard]] QCoro::Task<std::optional<int>> _getInterfaceIndexByName();
    [[nodiscard]] QCoro::Task<std::optional<int>> _getDefaultPhysicalInterfaceIndex();

    // Verifies the engine's file against the bundled one (restoring it when it differs) and
    // starts it while the verified file is held open; Xray and Hysteria 2 start only on the
    // configuration this client wrote, unchanged. A file that cannot be restored, or a
    // configuration changed since its write, fails the start with a clear error.
    [[nodiscard]] QCoro::Task<LaunchResult> _startEngine(Engine engine, LaunchRequest launchRequest);
    LaunchRequest _xrayLaunchSpec() const;
    LaunchRequest _hysteriaLaunchSpec(bool firstStart) const;
    LaunchRequest _tun2socksLaunchSpec(int upstreamPort, const EngineCommandLines::Tun2socksOptions& options) const;
    QString _hysteriaConfigPath() const;
    // The configurations hold the server's credentials: written through the elevated writer
    // (throws with its reason), held against other writers until they are written anew or
    // removed, and removed once no engine runs that reads them.
    void _writeEngineConfiguration(const QString& path, const QString& text);
    void _removeEngineConfigurations();

    // The Hysteria 2 client's YAML, or nothing when the record holds a host or port range
    // that cannot be written safely.
    std::optional<QString> _buildHysteriaConfig(const Server& server, qint64 bandwidthMbps);

    // --- the network around the tunnel: forwards to the collaborators that own its state ---

    QCoro::Task<void> _saveOriginalGateway() { return _physicalGateway.saveOriginal(); }
    static bool _isVpnSubnetGateway(const QString& address) { return PhysicalGateway::isVpnSubnetGateway(address); }
    [[nodiscard]] QCoro::Task<std::optional<QString>> _getPhysicalInterfaceIp() { return _physicalGateway.physicalInterfaceIp(); }
    std::optional<QString> _gateway() const { return _physicalGateway.originalGateway(); }

    QCoro::Task<void> _configureTunInterfaceEssential(bool duzErozu);
    [[nodiscard]] QCoro::Task<std::optional<QString>> _tunAddressOwner() { return _tunInterfaceSetup.addressOwner(); }
    QCoro::Task<void> _removeStaleTunAddress() { return _tunInterfaceSetup.removeStaleAddress(); }
    static QString _procFailure(const CommandResult& result);
    static bool _isAlreadyExistsError(const CommandResult& result);

    // The server's host route via the physical gateway, recorded for the restore.
    [[nodiscard]] QCoro::Task<bool> _addServerHostRoute(QString address);
    QCoro::Task<void> _configureRouting(QString serverHost) { return _tunRouting.configure(serverHost, _gateway()); }
    bool _routingConfigured() const { return _tunRouting.routingConfigured(); }
    QCoro::Task<void> _restoreRouting();

    QCoro::Task<void> _addChinaRoutesBackground() { return _chinaRouting.addDetailedRoutesInBackground(); }

    QCoro::Task<void> _configureTunInterfaceBackground(QStringList excludedApps, QString routingMode, QString serverHost,
                                                       bool splitTunneling);
    QCoro::Task<void> _addChinaNrptRules() { return _chinaDnsBypass.addNrptRules(); }
    QCoro::Task<void> _removeChinaDnsRoutes() { return _chinaDnsBypass.removeDnsRoutes(); }
    // An unreadable journal at start-up: what is ours without it (the China routes by the
    // physical gateway, their metric and the ranges this version names), and what stays.
    QCoro::Task<void> _removeChinaRoutesWithoutJournal();
    QCoro::Task<void> _addApiBypassRoutes(QString gateway) { return _apiBypassRoutes.addRoutes(gateway); }
    QCoro::Task<void> _addApiBypassRoute(QString domain, QString gateway)
    {
        return _apiBypassRoutes.addRoute(domain, gateway);
    }
    QCoro::Task<void> _ensureNoChinaBypassRoutes() { return _chinaDnsBypass.ensureNoBypassRoutes(_gateway(), _paths); }

    QCoro::Task<void> _initializeSteps();
    EngineMonitors::Host _monitorsHost();
    // The engines' output into the engine log, the server's secrets masked.
    void _attachProxyClientOutput(const std::shared_ptr<LaunchedProcess>& process);
    void _attachTun2socksOutput(const std::shared_ptr<LaunchedProcess>& process,
                                std::shared_ptr<EngineOutputReaders::Tun2socksWatch> watch);

    // Fields, in the engine's order; the running engines, their monitors, the totals and the
    // throttle are owned by the collaborators below.
    bool _isInitialized = false;
    std::optional<Server> _currentServer;
    bool _lastAttemptFailed = false;
    std::optional<QString> _lastConnectError;
    std::optional<DateTime> _lastDisconnectTime;
    SplitTunnelManager& _splitTunnelManager;
    RateLimitingProxy& _rateLimitingProxy;
    HttpToSocksProxy& _httpToSocksProxy;
    bool _directConnection = false;
    BroadcastController<V2RayConnectionState> _stateController;
    bool _suppressStateEvents = false;
    // Connected, connecting, disconnecting and the attempt number: a connect whose attempt
    // is no longer the current one was overtaken by a disconnect and must change nothing more.
    EngineActivity _activity;

    // Collaborators that own their state: the log (with its line count and documents
    // folder), the engine files, the system proxy (_systemProxyActive and the user's saved
    // values) with the restore journal, the clean-up, the conflicting adapters
    // (_conflictingAdapters), the split-tunnel helper start, and the platform's seams.
    Timings _timings;
    std::shared_ptr<CommandRunner> _commandRunner;
    std::shared_ptr<ProcessLauncher> _processLauncher;
    std::shared_ptr<Paths> _paths;
    EngineLog& _engineLog;
    EngineBinaries _binaries;
    HeldEngineConfigurations _configurations;
    EngineProcesses _processes;
    SpeedMeter _speedMeter;
    ThrottleState _throttle;
    EngineMonitors _monitors;
    ConnectionStatsReader _statsReader;
    // The gateway, the adapter, the routes and their restore, the China routes and DNS, the
    // API routes: each owns its part of the engine's network state.
    PhysicalGateway _physicalGateway;
    TunInterfaceSetup _tunInterfaceSetup;
    TunRouting _tunRouting;
    RoutingRestore _routingRestore;
    ChinaRouting _chinaRouting;
    ChinaDnsBypass _chinaDnsBypass;
    ApiBypassRoutes _apiBypassRoutes;
    std::shared_ptr<RestoreJournal> _restoreJournal;
    std::optional<QString> _unreadableJournal;
    std::shared_ptr<SystemProxy> _systemProxy;
    PreConnectCleanup _preConnectCleanup;
    ConflictingAdapterDetector _conflictDetector;
    SplitTunnelHelper _splitTunnelHelper;
    EngineProcessJournal _engineProcessJournal;
};
