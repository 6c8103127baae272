/*
 * Gives tests direct access to the private state and steps of V2RayService, which a nested class
 * may reach by the rules of the language. An object is bound to one engine for life: a value
 * written through a field is at once what the forwarded steps see, and the engine has to outlive
 * the object. Two helpers shorten waiting times. One returns a set for the caller to hand to
 * setTimings(), the other writes shorter bounds straight into the engine's collaborators.
 */
#pragma once

#include "services/engine/DnsResolver.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"

// The engine's owners of its state and its specified private steps, for the engine's own
// tests. Fields are references into the engine; steps forward to it. Spelled as the engine
// spells them.
class V2RayService::TestAccess
{
public:
    using Engine = EngineProcesses::Kind;

    // Without an argument the object works on the shared instance. Reference members cannot be
    // bound again, so a second engine, such as one from freshEngine(), needs an access object of
    // its own.
    explicit TestAccess(V2RayService& engine = V2RayService::instance())
        : _processes(engine._processes),
          _speedMeter(engine._speedMeter),
          _throttle(engine._throttle),
          _monitors(engine._monitors),
          _activity(engine._activity),
          _suppressStateEvents(engine._suppressStateEvents),
          _binaries(engine._binaries),
          _currentServer(engine._currentServer),
          _physicalGateway(engine._physicalGateway),
          _tunInterfaceSetup(engine._tunInterfaceSetup),
          _tunRouting(engine._tunRouting),
          _routingRestore(engine._routingRestore),
          _chinaRouting(engine._chinaRouting),
          _chinaDnsBypass(engine._chinaDnsBypass),
          _apiBypassRoutes(engine._apiBypassRoutes),
          _lastAttemptFailed(engine._lastAttemptFailed),
          _systemProxy(engine._systemProxy),
          _restoreJournal(engine._restoreJournal),
          _preConnectCleanup(engine._preConnectCleanup),
          _conflictDetector(engine._conflictDetector),
          _splitTunnelHelper(engine._splitTunnelHelper),
          _lastDisconnectTime(engine._lastDisconnectTime),
          _engine(engine)
    {
    }

    // The connect's and disconnect's own bounds and pauses cut down for the simulated host and
    // the stand-in engines; the monitors keep their defaults.
    static V2RayService::Timings shortConnectTimings()
    {
        using namespace std::chrono_literals;
        // Starts from the defaults, so a field added to Timings later keeps its normal length here
        // until it is named below.
        V2RayService::Timings t;
        t.routeCleanupTimeout = 200ms;
        t.hostResolution = t.leftoverChinaRoutes = t.leftoverChinaDnsRoutes = 500ms;
        t.reconnectCooldown = 20ms;
        t.socksWait = 10000ms;
        t.relayWait = 5000ms;
        t.coarseChinaRoutes = 2000ms;
        t.adapterPass = 20ms;
        t.treeKill = 500ms;
        t.systemProxyStep = t.chinaDnsRoutesStep = 2000ms;
        // The limits grow outwards: 2000 to 3000 ms for a single step, 6000 ms for the cleanup and
        // 8000 ms for the watchdog. Keep that order when changing one, so that a slow step can run
        // out of time before the limit around it does.
        t.chinaRoutesStep = t.routingStep = 3000ms;
        t.cleanupBound = 6000ms;
        t.watchdog = 8000ms;
        return t;
    }

    // Another engine object over the same platform and folders, as a new process after a
    // crash would build it.
    static std::unique_ptr<V2RayService> freshEngine() { return std::unique_ptr<V2RayService>(new V2RayService()); }

    EngineProcesses& _processes;
    SpeedMeter& _speedMeter;
    ThrottleState& _throttle;
    EngineMonitors& _monitors;
    EngineActivity& _activity;

    // The engine taken for connected or not without a tunnel, for the steps that read it.
    void setConnected(bool connected)
    {
        // Connecting can be refused, because markConnected() takes an attempt and answers whether
        // it was accepted; the current attempt is passed for that reason. QFAIL records the
        // failure and leaves only this method, so the calling test goes on until it checks for
        // itself. No state event is emitted from here.
        if (!connected)
            _activity.markLost();
        else if (!_activity.markConnected(_activity.currentAttempt()))
            QFAIL("the current attempt is refused");
    }
    // A test that sets this has to clear it again: on the shared engine it would go on holding
    // back the states of later tests.
    bool& _suppressStateEvents;
    EngineBinaries& _binaries;
    // Refers to the optional itself, so a test can both set a server and empty it again for the
    // steps that read it.
    std::optional<Server>& _currentServer;
    PhysicalGateway& _physicalGateway;
    TunInterfaceSetup& _tunInterfaceSetup;
    TunRouting& _tunRouting;
    RoutingRestore& _routingRestore;
    ChinaRouting& _chinaRouting;
    ChinaDnsBypass& _chinaDnsBypass;
    ApiBypassRoutes& _apiBypassRoutes;
    bool& _lastAttemptFailed;
    // This and the journal below refer to the engine's pointers, not to the objects behind them.
    // If either side puts in another object, the other sees it; a copy taken by a test would
    // instead keep the old object alive.
    std::shared_ptr<SystemProxy>& _systemProxy;
    std::shared_ptr<RestoreJournal>& _restoreJournal;
    PreConnectCleanup& _preConnectCleanup;
    ConflictingAdapterDetector& _conflictDetector;
    SplitTunnelHelper& _splitTunnelHelper;
    std::optional<DateTime>& _lastDisconnectTime;

    // Every routing step's command bound set to commandBound and its pauses to 5 ms, for the
    // simulated host, which answers at once. Host names keep a 2 s bound: they are answered at
    // once too, and a short bound would only race a busy machine.
    void shortenRoutingStepBounds(Millis commandBound)
    {
        using namespace std::chrono_literals;
        // Each collaborator takes a whole Timings object, built here from its defaults. Calling
        // this therefore also overwrites bounds a test has set on them before, so finer settings
        // belong after this call. With a commandBound of 200 ms, the system proxy gets 200, 800
        // and 1200 ms.
        PhysicalGateway::Timings gateway;
        gateway.discovery = gateway.ipconfigProbe = gateway.powerShellProbe = commandBound;
        _physicalGateway.setTimings(gateway);
        TunInterfaceSetup::Timings tun;
        tun.addressTry = tun.ownerLookup = tun.staleRemoval = tun.mtu = tun.dnsTry = commandBound;
        tun.secondaryDns = tun.interfaceMetric = tun.dnsFlush = commandBound;
        // These are pauses between tries and not limits on a command, so they do not follow
        // commandBound: each retry costs their full length.
        tun.addressRetryStep = tun.dnsRetryPause = 5ms;
        _tunInterfaceSetup.setTimings(tun);
        TunRouting::Timings routing;
        routing.serverRouteAdd = routing.oldRouteDelete = routing.routeAdd = routing.routeCheck = routing.dnsFlush =
            routing.adapterLookup = commandBound;
        _tunRouting.setTimings(routing);
        RoutingRestore::Timings restore;
        restore.command = restore.dnsFlush = commandBound;
        // As above, real waiting time, which would add up over every restore in a test run.
        restore.settle = restore.retryPause = 5ms;
        _routingRestore.setTimings(restore);
        ChinaIpRoutes::Timings china;
        china.routeCommand = china.interfaceIndex = china.netshBulk = china.powerShellBulk = china.removal = commandBound;
        _chinaRouting.setTimings(china);
        ChinaDnsBypass::Timings dns;
        dns.dnsRouteAdd = dns.nrptAdd = dns.nrptRemove = dns.dnsRouteDelete = dns.safetyNetRemoval = commandBound;
        dns.safetyNetDelete = commandBound;
        _chinaDnsBypass.setTimings(dns);
        // Each registry command within the short bound, the whole proxy step within its own.
        _systemProxy->setTimings({commandBound, commandBound * 4, commandBound * 6});
        ApiBypassRoutes::Timings api;
        api.routeAdd = commandBound;
        api.resolve = 2000ms;
        api.retryPause = 5ms;
        _apiBypassRoutes.setTimings(api);
        // A static setting: it applies to the whole process and not just to this engine, and it
        // stays in force for tests that run afterwards.
        DnsResolver::setTimings({50ms, 50ms});
    }

    void _log(const QString& message) { _engine._log(message); }
    void _emitState(V2RayConnectionState state) { _engine._emitState(state); }
    // The forwarders that return a task hand over the engine's own, without awaiting it. The
    // caller has to run it to the end, as the tests do with runTask(), before checking its
    // effects.
    QCoro::Task<void> _cleanupLeftoverRoutes() { return _engine._cleanupLeftoverRoutes(); }
    QCoro::Task<bool> _areLocalProxyPortsFree() { return _engine._areLocalProxyPortsFree(); }
    QCoro::Task<bool> _relocateLocalProxyPorts() { return _engine._relocateLocalProxyPorts(); }
    // An empty timeout is passed on as it is, which leaves the choice of the limit to the engine.
    QCoro::Task<bool> _waitForTcpPortListening(int port, std::optional<Millis> timeout = std::nullopt)
    {
        return _engine._waitForTcpPortListening(port, timeout);
    }
    // The parameter named engine is the kind of process to start, not the service; the service is
    // _engine. The request is taken by value and moved on, so a caller's copy stays intact.
    QCoro::Task<LaunchResult> _startEngine(Engine engine, LaunchRequest launchRequest)
    {
        return _engine._startEngine(engine, std::move(launchRequest));
    }
    LaunchRequest _xrayLaunchSpec() const { return _engine._xrayLaunchSpec(); }
    LaunchRequest _hysteriaLaunchSpec(bool firstStart) const { return _engine._hysteriaLaunchSpec(firstStart); }
    LaunchRequest _tun2socksLaunchSpec(int upstreamPort, const EngineCommandLines::Tun2socksOptions& options) const
    {
        return _engine._tun2socksLaunchSpec(upstreamPort, options);
    }
    QString _hysteriaConfigPath() const { return _engine._hysteriaConfigPath(); }
    void _writeEngineConfiguration(const QString& path, const QString& text) { _engine._writeEngineConfiguration(path, text); }
    void _removeEngineConfigurations() { _engine._removeEngineConfigurations(); }
    // The result may be empty. Tests that read it with value() get an exception in that case
    // instead of a comparison against nothing.
    std::optional<QString> _buildHysteriaConfig(const Server& server, qint64 bandwidthMbps)
    {
        return _engine._buildHysteriaConfig(server, bandwidthMbps);
    }

    // The steps from here on are forwarded singly, with no check that an earlier one has run. A
    // test has to prepare whatever state the step reads, through the fields above or by running
    // the other steps first.
    QCoro::Task<void> _saveOriginalGateway() { return _engine._saveOriginalGateway(); }
    std::optional<QString> _gateway() const { return _engine._gateway(); }
    QCoro::Task<std::optional<QString>> _getPhysicalInterfaceIp() { return _engine._getPhysicalInterfaceIp(); }
    QCoro::Task<void> _ensureNoChinaBypassRoutes() { return _engine._ensureNoChinaBypassRoutes(); }
    QCoro::Task<bool> _addServerHostRoute(QString address) { return _engine._addServerHostRoute(address); }
    QCoro::Task<void> _addApiBypassRoutes(QString gateway) { return _engine._addApiBypassRoutes(gateway); }
    QCoro::Task<void> _configureTunInterfaceEssential(bool duzErozu) { return _engine._configureTunInterfaceEssential(duzErozu); }
    QCoro::Task<void> _configureRouting(QString serverHost) { return _engine._configureRouting(serverHost); }
    bool _routingConfigured() const { return _engine._routingConfigured(); }
    QCoro::Task<void> _restoreRouting() { return _engine._restoreRouting(); }
    QCoro::Task<void> _addChinaRoutesBackground() { return _engine._addChinaRoutesBackground(); }
    QCoro::Task<void> _configureTunInterfaceBackground(QStringList apps, QString mode, QString host, bool split)
    {
        return _engine._configureTunInterfaceBackground(apps, mode, host, split);
    }
    QCoro::Task<void> _removeChinaDnsRoutes() { return _engine._removeChinaDnsRoutes(); }
    QCoro::Task<bool> _enableSystemProxy(int port) { return _engine._enableSystemProxy(port); }
    QCoro::Task<bool> _restoreSystemProxy() { return _engine._restoreSystemProxy(); }
    QCoro::Task<void> _forceDisableSystemProxy() { return _engine._forceDisableSystemProxy(); }
    QCoro::Task<void> _cleanupSystemProxyOnDisconnect() { return _engine._cleanupSystemProxyOnDisconnect(); }
    QCoro::Task<bool> _ensureLocalProxyPorts() { return _engine._ensureLocalProxyPorts(); }
    QCoro::Task<void> _forceCleanupBeforeConnect() { return _engine._forceCleanupBeforeConnect(); }
    QCoro::Task<void> _detectConflictingAdapters() { return _engine._detectConflictingAdapters(); }
    // The result is true only if the helper is still running after its launch: a helper that exits
    // at once gives false, just like one the system refuses to start.
    QCoro::Task<bool> _startWinDivertSplitTunnel(QStringList apps, QString host)
    {
        return _engine._startWinDivertSplitTunnel(std::move(apps), std::move(host));
    }

private:
    // Declared last and therefore bound last. The initializers of the other references have to use
    // the constructor's parameter, because this member is not yet bound when they run.
    V2RayService& _engine;
};

using V2RayServiceTestAccess = V2RayService::TestAccess;
