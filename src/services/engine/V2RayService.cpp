/*
 * Joins the parts that run a VPN engine on Windows into one service and holds the state they
 * share: the attempt number and connected flag in _activity, the child processes in _processes,
 * the current server and the speed limit. initialize lays out the binaries; connect hands over to
 * ConnectSequence and disconnect to EngineTeardown, both working on this object. Engines start
 * through _startEngine, which checks files and configuration first. Changes to the network are
 * written to one restore journal, which replayRestoreJournal undoes after a crash. Work that goes
 * on after a suspension compares the attempt number or process again before it acts.
 */
#include "services/engine/V2RayService.h"

#include "logging/StartupLog.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/FileHold.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/CommandFailureText.h"
#include "services/engine/ConnectSequence.h"
#include "services/engine/EngineOutputReaders.h"
#include "services/engine/EngineTeardown.h"
#include "services/engine/RunningCodeHold.h"
#include "services/engine/Hysteria2ConfigWriter.h"
#include "services/engine/XrayConfigGenerator.h"
#include "services/engine/network/Ipv6ProtectionJournal.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/engine/splittunnel/SplitTunnelManager.h"
#include "platform/SafeFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <vector>

// Allocated and never deleted, so the many callbacks that capture this stay valid while the
// process shuts down. The first call builds the service from the current PlatformContext, which
// must be set up by then.
V2RayService& V2RayService::instance()
{
    static V2RayService* _instance = new V2RayService(); // lives until the process ends
    return *_instance;
}

V2RayService::V2RayService()
    : _splitTunnelManager(SplitTunnelManager::instance()),
      _rateLimitingProxy(RateLimitingProxy::instance()),
      _httpToSocksProxy(HttpToSocksProxy::instance()),
      _commandRunner(PlatformContext::current().commandRunner),
      _processLauncher(PlatformContext::current().processLauncher),
      _paths(PlatformContext::current().paths),
      _engineLog(EngineLog::current()),
      _binaries(_paths, [this](const QString& message) { _log(message); }),
      _monitors(_monitorsHost(), _processes, _speedMeter),
      _statsReader(_commandRunner, _speedMeter, [this](const QString& message) { _log(message); }),
      _physicalGateway(_commandRunner, [this](const QString& message) { _log(message); }),
      _tunInterfaceSetup(_commandRunner, [this](const QString& message) { _log(message); }),
      _tunRouting(_commandRunner, [this](const QString& message) { _log(message); }),
      _routingRestore(_commandRunner, [this](const QString& message) { _log(message); }),
      _chinaRouting(_commandRunner, _paths, [this](const QString& message) { _log(message); }),
      _chinaDnsBypass(_commandRunner, [this](const QString& message) { _log(message); }),
      _apiBypassRoutes(_commandRunner, [this](const QString& message) { _log(message); }),
      // Placed for the rights at its first use once start-up has judged them.
      _restoreJournal(std::make_shared<RestoreJournal>(
          RestoreJournal::ofClient(_paths->applicationSupportDir(), [this](const QString& message) { _log(message); }))),
      _systemProxy(std::make_shared<SystemProxy>(_commandRunner, _restoreJournal,
                                                 [this](const QString& message) { _log(message); })),
      _preConnectCleanup(_commandRunner, [this](const QString& message) { _log(message); },
                         QCoreApplication::applicationPid()),
      _conflictDetector(_commandRunner, PlatformContext::current().networkInterfaces,
                        [this](const QString& message) { _log(message); }),
      _splitTunnelHelper(_commandRunner, _processLauncher, _paths, [this](const QString& message) { _log(message); }),
      _engineProcessJournal({}, [this](const QString& message) { _log(message); })
{
    // Every change of the network that outlives a crash is recorded before it is made.
    _tunRouting.setJournal(_restoreJournal);
    _routingRestore.setJournal(_restoreJournal);
    _chinaRouting.setJournal(_restoreJournal);
    _chinaDnsBypass.setJournal(_restoreJournal);
    _apiBypassRoutes.setJournal(_restoreJournal);
    _engineProcessJournal.setJournal(_restoreJournal);
    _splitTunnelHelper.setJournal(_restoreJournal);
    // The two loopback proxies write their lines into the engine's "vpn_log.txt".
    _rateLimitingProxy.setLogWriter(_engineLog.writerFor(_rateLimitingProxy.logTag()));
    _httpToSocksProxy.setLogWriter(_engineLog.writerFor(_httpToSocksProxy.logTag()));
}

EngineMonitors::Host V2RayService::_monitorsHost()
{
    // The monitors know this service through these callbacks alone; each reads the state when it
    // is called, not when the host is built.
    EngineMonitors::Host host;
    host.connected = [this] { return _activity.connected(); };
    host.lost = [this] {
        // The flag falls before the event goes out, so a listener that asks for statistics in its
        // handler already finds the service unconnected.
        _activity.markLost();
        _emitState(V2RayConnectionState::error);
    };
    host.stats = [this] { return getConnectionStats(); };
    host.restartProxyClient = [this] { return _restartProxyClient(); };
    host.log = [this](const QString& message) { _log(message); };
    return host;
}

// ---------------------------------------------------------------- state and log

void V2RayService::_emitState(V2RayConnectionState state)
{
    // Set by _failConnect during its teardown: the listeners have been told of the error, and the
    // disconnecting and disconnected states that follow would cover it.
    if (_suppressStateEvents) {
        _log("State event suppressed during failed-connect teardown: " + toText(state));
        return;
    }
    _stateController.add(state);
}

void V2RayService::_log(const QString& message)
{
    _engineLog.engineLine(message);
}

QCoro::Task<void> V2RayService::_appendLogToFile(QString line)
{
    co_await _engineLog.appendEngineLine(std::move(line));
}

// ---------------------------------------------------------------- binaries and initialisation

QCoro::Task<void> V2RayService::initialize()
{
    // A failed run leaves the flag unset and throws on to the caller, so the next call goes
    // through all the steps again.
    if (_isInitialized)
        co_return;
    _log("Initializing V2RayService...");
    try {
        co_await _initializeSteps();
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error initializing V2RayService: %1").arg(QString::fromStdString(error.what())));
        throw;
    }
}

QCoro::Task<void> V2RayService::_initializeSteps()
{
    // Comes before the files: a default route left by a crashed tunnel would keep sending the
    // machine's traffic to an adapter that no longer carries it.
    co_await _cleanupLeftoverRoutes();

    // The paths used below are read back from _processes, so the folder is set before anything
    // asks for one. The folder is then prepared before the first file is put into it.
    _processes.setBinDir(_binaries.binDir());
    _binaries.prepareFolder(_processes.binDir());
    const QDir bin(_processes.binDir());

    for (const char* name : {"xray.exe", "hysteria.exe", "tun2socks.exe", "wintun.dll", "geoip.dat", "geosite.dat"})
        co_await _extractExecutable(QStringLiteral("assets/xray_bin/") + name, bin.filePath(name));

    co_await _tryCopyBundledWinDivertIntoBinDir();

    const QString scripts = _binaries.scriptsDir();
    _binaries.prepareFolder(scripts);
    co_await _extractExecutable("assets/scripts/split_tunnel.ps1", QDir(scripts).filePath("split_tunnel.ps1"));
    co_await _splitTunnelManager.initialize();

    // Set after the last step that can throw, so a half-finished set-up never counts as done.
    _isInitialized = true;
    _log("V2RayService initialized.");
    _log("  Xray path: " + _processes.xrayPath());
    _log("  tun2socks path: " + _processes.tun2socksPath());
    // Missing geo files are merely logged here; the service still counts as initialised.
    const std::optional<qint64> geosite = SafeFileSystem::fileSize(bin.filePath("geosite.dat"));
    const std::optional<qint64> geoip = SafeFileSystem::fileSize(bin.filePath("geoip.dat"));
    if (geosite && geoip)
        _log(QStringLiteral("  Geo files: geosite.dat (%1 bytes), geoip.dat (%2 bytes)").arg(*geosite).arg(*geoip));
    else
        _log("  WARNING: Geo files missing after initialization!");
}

QCoro::Task<void> V2RayService::_extractExecutable(QString assetPath, QString destination)
{
    co_await _binaries.extract(std::move(assetPath), std::move(destination));
}

QCoro::Task<void> V2RayService::_tryCopyBundledWinDivertIntoBinDir()
{
    _binaries.copyWinDivertFiles(_processes.binDir());
    // The copying is done by now; the coroutine form lets the caller await it like the other
    // steps.
    co_return;
}

QCoro::Task<void> V2RayService::_cleanupLeftoverRoutes()
{
    _log("Cleaning up leftover VPN routes...");
    try {
        // The default route via the tunnel's gateway only, then both half-default routes
        // whatever their gateway: {destination, mask, gateway}.
        const QList<QStringList> deletions{
            {"0.0.0.0", "0.0.0.0", "10.8.0.1"},
            {"0.0.0.0", "128.0.0.0", ""},
            {"128.0.0.0", "128.0.0.0", ""},
        };
        std::vector<QCoro::Task<void>> steps;
        const RouteTable routes(_commandRunner);
        const Millis bound = _timings.routeCleanupTimeout;
        // The table, route and time-out are parameters taken by value, not captures: a coroutine
        // copies its parameters into its frame, while captures would vanish with the temporary
        // lambda. QCoro tasks begin as they are created, so the three deletes overlap instead of
        // adding up their time-outs.
        for (const QStringList& route : deletions) {
            // A failure or time-out counts as done: there was nothing to remove.
            steps.push_back([](RouteTable table, QStringList r, Millis t) -> QCoro::Task<void> {
                co_await table.deleteRoute(r.at(0), r.at(1), r.at(2), t);
            }(routes, route, bound));
        }
        // Half a second longer than each delete's own limit, so that a slow delete runs into its
        // own time-out before the wait for the whole group ends.
        co_await Async::whenAll(std::move(steps), bound + 500ms);
        _log("Leftover routes cleaned up");
    } catch (const std::exception& error) {
        _log(QStringLiteral("Note: Cleanup routes (this is normal if no leftover routes): %1")
                 .arg(QString::fromStdString(error.what())));
    }
}

// ---------------------------------------------------------------- local ports

QCoro::Task<bool> V2RayService::_areLocalProxyPortsFree()
{
    co_return co_await LocalPortSet::current().areLocalProxyPortsFree();
}

QCoro::Task<bool> V2RayService::_relocateLocalProxyPorts()
{
    // Has to happen before a configuration is written: generateXrayConfig and _buildHysteriaConfig
    // read the ports when they are called, so a text made earlier would still name the old ones.
    co_return co_await LocalPortSet::current().relocate([this](const QString& message) { _log(message); });
}

QCoro::Task<bool> V2RayService::_waitForTcpPortListening(int port, std::optional<Millis> timeout)
{
    co_return co_await _processes.waitForListening(port, timeout, [this](const QString& message) { _log(message); });
}

// ---------------------------------------------------------------- system proxy and restore journal

QCoro::Task<void> V2RayService::replayRestoreJournal()
{
    const RestoreJournal::Log log = [this](const QString& message) { _log(message); };
    // The engines first: the end of tun2socks takes its adapter and the routes through it.
    QList<RestoreJournal::Kind> kinds{EngineProcessJournal::handlers(_commandRunner, log, *_paths)};
    for (const QString& kind : RouteJournal::deletedKinds())
        kinds << RouteJournal::handlers(kind, _commandRunner, _restoreJournal, log, *_paths);
    RestoreJournal::Kind chinaSets = ChinaRouteSetJournal::handlers(_commandRunner, _paths, _restoreJournal, log);
    // Used for a journal that cannot be read: this set can still be recognised by gateway, metric
    // and range, without its record.
    chinaSets.recoverUnrecorded = [this] { return _removeChinaRoutesWithoutJournal(); };
    kinds << chinaSets;
    kinds << ChinaDnsBypass::nrptJournalHandlers(_commandRunner) << _systemProxy->journalHandlers()
          // The tunnel service records its IPv6 protection in the same journal (one place for
          // the process: what this replay keeps of it is recorded afresh with the rest).
          << Ipv6ProtectionJournal::handlers(_commandRunner, log, {}, _restoreJournal)
          << RouteJournal::keptHandlers();
    // Asked before the replay, so that it describes the journal as the earlier run left it.
    _unreadableJournal = _restoreJournal->unreadableProblem();
    co_await _restoreJournal->replay(std::move(kinds));
    // No engine of an earlier run is left to read its configuration.
    _removeEngineConfigurations();
}

QCoro::Task<void> V2RayService::_removeChinaRoutesWithoutJournal()
{
    // Writes to the engine log and the start-up log alike, since this runs at start-up and
    // explains what was left on the machine.
    const auto tell = [this](const QString& line) {
        _log(line);
        StartupLog::write(line);
    };
    // The search goes by gateway, so the gateway has to be looked up first. If there is none, no
    // removal is tried and the failure line says "the physical gateway" in its place.
    co_await _physicalGateway.saveOriginal();
    const std::optional<QString> gateway = _physicalGateway.originalGateway();
    const bool removed =
        gateway && co_await ChinaIpRoutes::removeAllBypassRoutesForGateway(*gateway, _commandRunner, _paths);
    if (removed)
        tell(QStringLiteral("Restore journal unreadable: removed the China routes via %1 with metric %2 to the ranges "
                            "this version names")
                 .arg(*gateway)
                 .arg(ChinaIpRoutes::routeMetric));
    else
        tell(QStringLiteral("Restore journal unreadable: the China routes via %1 with metric %2 could not be removed")
                 .arg(gateway.value_or(QStringLiteral("the physical gateway")))
                 .arg(ChinaIpRoutes::routeMetric));
    // Nothing else tells an earlier run's changes from the user's own.
    tell(QStringLiteral("Restore journal unreadable: left as they are: routes of other metrics or to ranges this version "
                        "does not name (the user's own among them), a host route to a server, the China DNS host routes, "
                        "and the IPv6 settings and adapters an earlier run may have changed"));
}

QCoro::Task<void> V2RayService::replayRestoreJournalAtExit()
{
    _systemProxy->setActive(false);
    // First: nothing of this run starts an engine again, and the replay may outlast the exit.
    _removeEngineConfigurations();
    co_await replayRestoreJournal();
}

// Hands the replay the handlers of the engine processes alone, so no route, DNS or proxy handler
// runs from here. Unlike the full replay it also leaves the configuration files in place.
QCoro::Task<void> V2RayService::endRecordedProcesses()
{
    const RestoreJournal::Log log = [this](const QString& message) { _log(message); };
    QList<RestoreJournal::Kind> kinds{EngineProcessJournal::handlers(_commandRunner, log, *_paths)};
    co_await _restoreJournal->replay(std::move(kinds));
}

QList<qint64> V2RayService::runningProcessIds() const
{
    return _processes.runningIds();
}

bool V2RayService::systemProxyActive() const
{
    return _systemProxy && _systemProxy->isActive();
}

std::optional<ProxySettings> V2RayService::savedSystemProxy() const
{
    return _systemProxy ? _systemProxy->saved() : std::nullopt;
}

bool V2RayService::systemProxyRecorded() const
{
    return _systemProxy && _systemProxy->hasJournalEntry();
}

bool V2RayService::recordSystemProxySwitchOffAtExit()
{
    // Without a proxy object there is nothing to switch off, which counts as success.
    return !_systemProxy || _systemProxy->recordSwitchOffAtExit();
}

void V2RayService::recordSystemProxyForExit()
{
    if (_systemProxy)
        _systemProxy->recordSavedValuesForExit();
}

void V2RayService::recordInstalledForExit()
{
    QString error;
    // A failure is logged and does not stop the exit; the China route set below is still looked
    // after.
    if (!_restoreJournal->recordAfresh(&error))
        _log(QStringLiteral("Could not record this run's changes afresh (%1); only this run's own undo gives them back").arg(error));
    // The installer may be null, and then there is no route set to record.
    if (const std::shared_ptr<ChinaIpRoutes> installer = _chinaRouting.installer())
        installer->recordSetAgainIfLost();
}

void V2RayService::stopMonitorsForExit()
{
    _monitors.stopAll();
}

QCoro::Task<bool> V2RayService::_enableSystemProxy(int port)
{
    co_return co_await _systemProxy->enable(port);
}

QCoro::Task<bool> V2RayService::_restoreSystemProxy()
{
    co_return co_await _systemProxy->restore();
}

QCoro::Task<void> V2RayService::_forceDisableSystemProxy()
{
    co_await _systemProxy->forceDisable();
}

QCoro::Task<void> V2RayService::_cleanupSystemProxyOnDisconnect()
{
    co_await _systemProxy->cleanupOnDisconnect();
}

// ---------------------------------------------------------------- pre-connect clean-up

PreConnectCleanup::Engine V2RayService::_cleanupView()
{
    // Gives the clean-up callbacks instead of copies, because it suspends between its steps and
    // the answers may change meanwhile. The folder is the one plain value.
    PreConnectCleanup::Engine view;
    view.engineFolder = _binaries.binDir();
    // Any one of the three is enough: an attempt that failed, a process still held, or routing
    // still marked as configured.
    view.hasLeftovers = [this] {
        return _lastAttemptFailed || _processes.holdsAny() || _routingConfigured();
    };
    // Each entry holds the line logged before the stop, the line for a stop that times out, the
    // question whether it runs, and the stop itself.
    view.services = {
        {QStringLiteral("Stopping rate-limiting proxy before reconnect..."), QStringLiteral("Rate-limiting proxy stop timed out"),
         [this] { return _rateLimitingProxy.isRunning(); }, [this] { return _rateLimitingProxy.stop(); }},
        {QStringLiteral("Stopping HTTP-to-SOCKS proxy before reconnect..."), QStringLiteral("HTTP-to-SOCKS proxy stop timed out"),
         [this] { return _httpToSocksProxy.isRunning(); }, [this] { return _httpToSocksProxy.stop(); }},
    };
    view.cleanupLeftoverRoutes = [this] { return _cleanupLeftoverRoutes(); };
    // Resets what this object remembers of the former tunnel, so that the new attempt does not
    // start from its processes, connected flag, routing mark or direct mode. It ends no process
    // and deletes no route itself.
    view.forgetProcessesAndFlags = [this] {
        _processes.forgetAll();
        _activity.markLost();
        _tunRouting.clearRoutingConfigured();
        _directConnection = false;
    };
    return view;
}

QCoro::Task<bool> V2RayService::_ensureLocalProxyPorts()
{
    co_return co_await _preConnectCleanup.ensureLocalProxyPorts(_cleanupView());
}

QCoro::Task<void> V2RayService::_forceCleanupBeforeConnect()
{
    co_await _preConnectCleanup.forceCleanupBeforeConnect(_cleanupView());
}

QCoro::Task<bool> V2RayService::_tryFreeLocalProxyPorts()
{
    co_return co_await _preConnectCleanup.tryFreeLocalProxyPorts(_binaries.binDir());
}

QCoro::Task<QSet<qint64>> V2RayService::_getListeningPidsOnPort(int port)
{
    co_return co_await _preConnectCleanup.getListeningPidsOnPort(port);
}

QCoro::Task<std::optional<QString>> V2RayService::_getImageNameForPid(qint64 pid)
{
    co_return co_await _preConnectCleanup.getImageNameForPid(pid);
}

QCoro::Task<bool> V2RayService::_tryKillPidIfOwnedByVpnComponents(qint64 pid)
{
    co_return co_await _preConnectCleanup.tryKillPidIfOwnedByVpnComponents(pid, _binaries.binDir());
}

QCoro::Task<void> V2RayService::_detectConflictingAdapters()
{
    co_await _conflictDetector.detect();
}

// ---------------------------------------------------------------- split tunnelling

QCoro::Task<bool> V2RayService::_startWinDivertSplitTunnel(QStringList excludedApps, QString serverHost,
                                                           std::function<bool()> stillWanted)
{
    SplitTunnelHelper::Request request;
    // Passed through so that the helper can give up between its own steps once a disconnect has
    // begun.
    request.stillWanted = std::move(stillWanted);
    request.excludedApps = std::move(excludedApps);
    request.serverHost = std::move(serverHost);
    request.binDir = _processes.binDir();
    request.physicalInterfaceIp = [this] { return _getPhysicalInterfaceIp(); };
    request.findAppPath = [this](QString name) { return _splitTunnelManager.findAppPath(std::move(name)); };
    // The helper's process is kept in _processes beside the engines, not in the helper alone.
    request.keepProcess = [this](std::shared_ptr<LaunchedProcess> process) { _processes.setSplitTunnel(std::move(process)); };
    co_return co_await _splitTunnelHelper.start(std::move(request));
}

QCoro::Task<std::optional<int>> V2RayService::_getInterfaceIndexByName()
{
    co_return co_await _splitTunnelHelper.interfaceIndexByName();
}

QCoro::Task<std::optional<int>> V2RayService::_getDefaultPhysicalInterfaceIndex()
{
    co_return co_await _splitTunnelHelper.defaultPhysicalInterfaceIndex();
}

// ---------------------------------------------------------------- outside engines

QString V2RayService::_hysteriaConfigPath() const
{
    return _processes.hysteriaConfigPath();
}

// The order is release, write, hold. The bytes are stored with the new hold, and _startEngine asks
// through changeOf whether the file is still the one written here; a configuration written some
// other way would not be known there.
void V2RayService::_writeEngineConfiguration(const QString& path, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Our own hold of an earlier write would refuse the replace.
    _configurations.release(path);
    // Owner access alone, since the text contains the server's credentials.
    _binaries.writer().write(path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                             [this](const QString& message) { _log(message); });
    _configurations.hold(path, bytes);
}

void V2RayService::_removeEngineConfigurations()
{
    // Our holds would refuse the deletes.
    _configurations.releaseAll();
    const QString binDir = _binaries.binDir();
    QStringList paths = EngineProcesses::configurationPaths(binDir);
    // A fresh file a crash left beside its destination holds the same credentials.
    for (const QString& path : paths)
        for (const QString& left : QDir(binDir).entryList({ElevatedFileWriter::freshNamePattern(path)},
                                                           QDir::Files | QDir::Hidden | QDir::System))
            paths << QDir(binDir).filePath(left);
    // An empty answer from remove means success. A file that cannot be deleted is logged, and the
    // remaining ones are still tried.
    for (const QString& path : paths)
        if (const QString failure = _binaries.writer().remove(path); !failure.isEmpty())
            _log("Warning: could not remove the engine configuration " + path + ": " + failure);
}

LaunchRequest V2RayService::_xrayLaunchSpec() const
{
    return _processes.xrayLaunch();
}

LaunchRequest V2RayService::_hysteriaLaunchSpec(bool firstStart) const
{
    return _processes.hysteriaLaunch(firstStart);
}

LaunchRequest V2RayService::_tun2socksLaunchSpec(int upstreamPort,
                                              const EngineCommandLines::Tun2socksOptions& options) const
{
    return _processes.tun2socksLaunch(upstreamPort, options);
}

// Checks in a fixed order, then starts: the program's path, the folder, the files, the
// configuration. Each refusal comes back as a LaunchResult with no process and a reason in error,
// so callers test started.process and need no catch for a failed check.
QCoro::Task<LaunchResult> V2RayService::_startEngine(Engine engine, LaunchRequest launchRequest)
{
    const QString path = _processes.pathFor(engine);
    // The checks below look at path while the launch uses launchRequest.program. If the two
    // differed, one file would be checked and another one run.
    if (path.isEmpty() || launchRequest.program != path) {
        LaunchResult refused;
        refused.error = QStringLiteral("Refusing to start %1: the engine is not initialised").arg(launchRequest.program);
        co_return refused;
    }
    // The engine folder's levels are held before its files are checked, and with the checked
    // files until the engine has ended (see RunningCodeHold): the file that runs, and any
    // library it loads later by name from its folder, is the file that was checked.
    RunningCodeHold held;
    // The holds throw when something cannot be held or has changed; here that becomes a refusal
    // like the others. The holds gathered so far end with held when the coroutine returns.
    try {
        _binaries.prepareFolder(_processes.binDir());
        held.holdFolder(_binaries.writer().anchor(), _processes.binDir());
        held.add(co_await _binaries.ensureIntact(EngineProcesses::assetPathFor(engine), path));
        // tun2socks loads the Wintun library from its own folder: it is executed code too.
        if (engine == Engine::tun2socks)
            held.add(
                co_await _binaries.ensureIntact("assets/xray_bin/wintun.dll", QDir(_processes.binDir()).filePath("wintun.dll")));
    } catch (const std::exception& error) {
        LaunchResult refused;
        refused.error = QString::fromStdString(error.what());
        _log("ERROR: " + refused.error);
        co_return refused;
    }
    // The elevated engine reads its configuration as it starts and again at each restart: it
    // must be the file this client wrote, still held against other writers.
    const QString configuration = _processes.configurationPathFor(engine);
    if (const QString change = configuration.isEmpty() ? QString() : _configurations.changeOf(configuration);
        !change.isEmpty()) {
        LaunchResult refused;
        refused.error = QStringLiteral("Refusing to start %1: %2").arg(launchRequest.program, change);
        _log("ERROR: " + refused.error);
        co_return refused;
    }
    // A start-up after a crash ends it only while that image still runs under the recorded
    // id (or, without one, whatever runs from it).
    LaunchResult started = co_await _engineProcessJournal.start(*_processLauncher, std::move(launchRequest));
    // Called for a failed start too: with no process the holds are let go here.
    held.keepUntilExit(started.process);
    co_return started;
}

// ---------------------------------------------------------------- configuration

std::optional<QString> V2RayService::generateXrayConfig(const Server& server, const QStringList& excludedApps,
                                                        bool duzErozu, const std::optional<QString>& physicalIp,
                                                        const QString& routingMode, const QString& serverAddress,
                                                        bool splitTunneling)
{
    // A new generator for each call, fed by a request that copies what it needs, so nothing
    // carries over from one server to the next.
    XrayConfigGenerator generator([this](const QString& message) { _log(message); });
    XrayConfigGenerator::Request request;
    request.excludedApps = excludedApps;
    request.duzErozu = duzErozu;
    request.physicalIp = physicalIp;
    request.routingMode = routingMode;
    request.serverAddress = serverAddress;
    request.splitTunneling = splitTunneling;
    request.binDir = _processes.binDir();
    // The ports as they are now, after any relocation; a later relocation needs a new
    // configuration.
    request.ports = LocalPortSet::current().ports();
    return generator.generate(server, request);
}

std::optional<QString> V2RayService::_buildHysteriaConfig(const Server& server, qint64 bandwidthMbps)
{
    return Hysteria2ConfigWriter([this](const QString& message) { _log(message); })
        .build(server, bandwidthMbps, LocalPortSet::current().socksPort());
}

// ---------------------------------------------------------------- the network around the tunnel

QCoro::Task<void> V2RayService::removeChinaNrptRules()
{
    // Takes the runner from the platform context and touches no member, so it does not depend on a
    // connection or on initialize.
    co_await ChinaDnsBypass::removeChinaNrptRules(PlatformContext::current().commandRunner);
}

QCoro::Task<void> V2RayService::_configureTunInterfaceEssential(bool duzErozu)
{
    co_await _tunInterfaceSetup.configureEssential(duzErozu, EngineCommandLines::tun2socksOptionsFromEnvironment().mtu);
}

QString V2RayService::_procFailure(const CommandResult& result)
{
    return CommandFailureText::describe(result);
}

bool V2RayService::_isAlreadyExistsError(const CommandResult& result)
{
    return WindowsMessages::isAlreadyExists(result);
}

QCoro::Task<bool> V2RayService::_addServerHostRoute(QString address)
{
    // The route takes the engine's own packets to the server out through the physical gateway.
    // Without it they would follow the default route into the tunnel they are meant to carry. With
    // no known gateway nothing is added and the answer is false.
    const std::optional<QString> gateway = _gateway();
    if (!gateway)
        co_return false;
    co_return co_await _tunRouting.addServerRoute(address, *gateway);
}

QCoro::Task<void> V2RayService::_restoreRouting()
{
    // The server route goes with this restore; a later one has nothing of it left to delete.
    co_await _routingRestore.restore(_gateway(), _tunRouting.takeServerRoute(), _tunRouting.adapter());
}

QCoro::Task<void> V2RayService::_configureTunInterfaceBackground(QStringList excludedApps, QString routingMode,
                                                                 QString serverHost, bool splitTunneling)
{
    // Runs after connected: a disconnect (or the next connect) bumps the attempt number, and
    // from then on this adds nothing; what it added before is the teardown's to remove.
    const quint64 generation = _activity.currentAttempt();
    // If this runs as attempt 4 and a disconnect raises the number to 5, isCurrent(4) turns false
    // and stays so for this run, even when a new connect succeeds meanwhile.
    const std::function<bool()> stillWanted = [this, generation] { return _activity.isCurrent(generation); };
    // Asked after each suspension that may have let a teardown in. The reference to stillWanted is
    // sound because both live in this coroutine's frame.
    auto stopped = [this, &stillWanted] {
        if (stillWanted())
            return false;
        _log("[BG Config] Stopped: the connection is being torn down");
        return true;
    };
    _log("[BG Config] Starting background TUN configuration...");
    try {
        const std::optional<QString> gateway = _gateway();
        // Needs the physical gateway, as the China DNS servers are to be reached outside the
        // tunnel. Without one the DNS step is skipped and the rest still runs.
        if (routingMode == QLatin1String("smart") && gateway) {
            _log("[BG Config] Adding China DNS routes...");
            co_await _chinaDnsBypass.addChinaDnsRoutes(*gateway, stillWanted);
            if (stopped())
                co_return;
            // The name rules go in for Hysteria 2 alone, and after the DNS routes: with an empty
            // route list they are left out.
            if (_currentServer && _currentServer->isHysteria2() && !_chinaDnsBypass.chinaDnsRoutes().isEmpty()) {
                co_await _addChinaNrptRules();
                if (stopped()) {
                    // The teardown may have removed the rules before these went in.
                    co_await _chinaDnsBypass.removeOwnNrptRules();
                    co_return;
                }
            }
        }
        // An empty app list starts no helper even when split tunnelling is switched on.
        if (splitTunneling && !excludedApps.isEmpty()) {
            _log(QStringLiteral("[BG Config] Enabling split tunneling (WinDivert) for %1 apps...").arg(excludedApps.size()));
            _log("[BG Config] IMPORTANT: Split tunneling only works for apps launched AFTER VPN connects");
            const bool started = co_await _startWinDivertSplitTunnel(excludedApps, serverHost, stillWanted);
            if (stopped())
                co_return;
            // A helper that fails to start costs the exclusions, not the connection: the excluded
            // apps then go through the tunnel like the others.
            if (started)
                _log("[BG Config] Split tunneling active - excluded apps will bypass VPN when launched");
            else
                _log("[BG Config] WARNING: WinDivert split tunneling failed to start; continuing without split tunnel");
        }
        if (gateway)
            co_await _addApiBypassRoutes(*gateway);
        _log("[BG Config] Background TUN configuration complete");
    } catch (const std::exception& error) {
        // Swallowed on purpose: the tunnel is already up, and a failed extra must not bring it
        // down. Steps after the one that threw are skipped.
        _log("[BG Config] ERROR in background TUN configuration (non-fatal): " + QString::fromUtf8(error.what()));
    }
}


// ---------------------------------------------------------------- connect, disconnect, monitors

QCoro::Task<bool> V2RayService::connect(Server server, ConnectOptions options)
{
    // Counted down however the sequence ends, a throw included.
    struct Running
    {
        EngineActivity& activity;
        explicit Running(EngineActivity& a) : activity(a) { activity.connectStarted(); }
        ~Running() { activity.connectEnded(); }
    } running(_activity);
    // Created after running and so destroyed before it: the attempt counts as running until the
    // sequence and all it holds are gone.
    ConnectSequence sequence(*this, std::move(server), std::move(options));
    co_return co_await sequence.run();
}

QCoro::Task<bool> V2RayService::_failConnect(QString reason)
{
    _log("Connect failed: " + reason);
    // The error is sent before the suppression begins; the other way round the listeners would
    // never hear of the failure.
    _emitState(V2RayConnectionState::error);
    _suppressStateEvents = true;
    // A teardown that throws is logged and no more, so the flag below is cleared and later
    // connects report their states again.
    try {
        co_await disconnect();
    } catch (const std::exception& error) {
        _log("Cleanup after failed connect threw (continuing): " + QString::fromUtf8(error.what()));
    }
    _suppressStateEvents = false;
    // The answer is false in any case, so a failing step can return this call's result as the
    // result of the connect.
    co_return false;
}

QCoro::Task<bool> V2RayService::disconnect()
{
    // One teardown object for each call; what it has to undo it finds in this service, so a
    // disconnect works after a half-finished connect too.
    EngineTeardown teardown(*this);
    co_return co_await teardown.run();
}

namespace {
QString mbpsText(int speedKbps)
{
    // Divided as a floating-point number to keep the fraction: 2500 gives "2.5".
    return QString::number(speedKbps / 1000.0, 'f', 1);
}
QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

void V2RayService::setThrottling(bool enabled, int speedKbps)
{
    _log(QStringLiteral("=== setThrottling called: enabled=%1, speedKbps=%2 ===").arg(flagText(enabled)).arg(speedKbps));
    // Recorded in each of the three cases below, so _throttle shows the last limit asked for even
    // when nothing enforces it yet.
    _throttle.set(enabled, speedKbps);
    const QString mbps = mbpsText(speedKbps);
    // The limit is queued and _applyPendingThrottlingIfNeeded brings it back here once connected.
    // A second call before that replaces the first.
    if (!_activity.connected()) {
        _throttle.queue(enabled, speedKbps);
        _log(QStringLiteral("Throttling QUEUED (V2Ray not connected yet): %1 at %2 Kbps (%3 Mbps)")
                 .arg(flagText(enabled))
                 .arg(speedKbps)
                 .arg(mbps));
        return;
    }
    // In direct mode the traffic does not pass the rate-limiting proxy, so there is nothing to
    // apply the limit to. It is not queued either.
    if (_directConnection) {
        _log(QStringLiteral("Direct connection mode - throttling NOT enforced (speed limit: %1 Kbps / %2 Mbps)").arg(speedKbps).arg(mbps));
        _log(QStringLiteral("For maximum performance, traffic goes directly to Xray without proxy overhead"));
        return;
    }
    _log(QStringLiteral("Applying to RateLimitingProxy: enabled=%1, speedKbps=%2 (%3 Mbps)").arg(flagText(enabled)).arg(speedKbps).arg(mbps));
    _rateLimitingProxy.setThrottling(enabled, speedKbps);
    // 1 Kbps is already 125 bytes per second, so the second test fails for a limit of 0 or less,
    // which is logged as no limit.
    if (enabled && _throttle.bytesPerSecond() >= 1)
        _log(QStringLiteral("Speed limit ACTIVE: %1 Kbps (%2 Mbps) = %3 bytes/sec").arg(speedKbps).arg(mbps).arg(_throttle.bytesPerSecond()));
    else
        _log(QStringLiteral("Speed limit removed - unlimited speed"));
}

QCoro::Task<void> V2RayService::_applyPendingThrottlingIfNeeded()
{
    // Tested before the request is taken, because takePending forgets it: a call that comes too
    // early leaves the limit queued for the right moment.
    if (!_activity.connected()) {
        _log(QStringLiteral("_applyPendingThrottling: Not connected, skipping"));
        co_return;
    }
    const std::optional<ThrottleState::Request> pending = _throttle.takePending();
    if (!pending) {
        _log(QStringLiteral("_applyPendingThrottling: No pending throttle to apply"));
        co_return;
    }
    const bool enabled = pending->enabled;
    const int kbps = pending->speedKbps;
    _log(QStringLiteral("_applyPendingThrottling: Applying pending throttle: enabled=%1, speedKbps=%2 (%3 Mbps)")
             .arg(flagText(enabled))
             .arg(kbps)
             .arg(mbpsText(kbps)));
    // Goes through the public method, which finds the service connected now and applies the limit
    // instead of queueing it again.
    setThrottling(enabled, kbps);
}

QCoro::Task<ConnectionStats> V2RayService::getConnectionStats()
{
    // Without a tunnel there is no counter to read: the answer is the last totals with zero
    // speeds.
    if (!_activity.connected())
        co_return _speedMeter.fallback();
    // Hysteria 2 runs in place of Xray, so Xray's metrics are not there to ask and the totals come
    // from the tunnel adapter's counters.
    const bool hysteria = _currentServer && _currentServer->isHysteria2();
    const ConnectionStatsReader::Source source =
        hysteria ? ConnectionStatsReader::Source::adapter : ConnectionStatsReader::Source::metrics;
    co_return co_await _statsReader.read(source, {_timings.metricsRequest, _timings.adapterStatistics});
}

QCoro::Task<ConnectionStats> V2RayService::_getTunInterfaceStats()
{
    co_return co_await _statsReader.tunInterfaceStats(_timings.adapterStatistics);
}

void V2RayService::_startXrayHealthMonitor()
{
    _monitors.startHealth(_timings.healthInterval, _timings.healthExitProbe);
}

void V2RayService::_stopXrayHealthMonitor()
{
    _monitors.stopHealth();
}

void V2RayService::_startTrafficSimulation()
{
    _monitors.startTraffic(_timings.trafficInterval);
}

void V2RayService::_stopTrafficSimulation()
{
    _monitors.stopTraffic();
}

void V2RayService::_startRxStallDetection()
{
    // When the check calls for a restart, it comes back through the host callback to
    // _restartProxyClient.
    _monitors.startRxStall(_timings.rxStallInterval);
}

void V2RayService::_stopRxStallDetection()
{
    _monitors.stopRxStall();
}

QCoro::Task<void> V2RayService::_restartProxyClient()
{
    // The shared pointer keeps the old process alive across the waits and serves as a mark: while
    // _processes still returns the same one, nobody has torn down or replaced the client.
    const std::shared_ptr<LaunchedProcess> old = _processes.proxyClient();
    if (!old)
        co_return;
    // The health check must not take the client's planned end for a crash.
    _processes.setProxyClientRestarting(true);
    try {
        old->kill();
        // The wait is limited, so a process that will not end cannot block the restart for good.
        // With the pause after it, the old client gets time to give back its local port, which the
        // new one has to bind.
        co_await old->waitForExit(int(_timings.restartExitWait.count()));
        co_await Async::sleep(_timings.restartPause);
        // A disconnect during the pause owns the teardown; the client stays down.
        if (_processes.proxyClient() != old)
            co_return;
        const bool hysteria = _currentServer && _currentServer->isHysteria2();
        // false marks this as a later start, not the first. The arguments are then replaced by
        // those kept for the client; for Xray the whole request is replaced by its own.
        LaunchRequest request = _hysteriaLaunchSpec(false);
        request.args = _processes.proxyClientArgs();
        if (!hysteria)
            request = _xrayLaunchSpec();
        const LaunchResult started = co_await _startEngine(hysteria ? Engine::hysteria : Engine::xray, std::move(request));
        // Thrown to reach the handler below, which logs the reason; this method reports no failure
        // to its caller.
        if (!started.process)
            throw std::runtime_error(started.error.toStdString());
        // Asked a second time because _startEngine suspends while it checks files. If a disconnect
        // came in between, the teardown never saw the new process, and it would run on without an
        // owner unless it is ended here.
        if (_processes.proxyClient() != old) {
            started.process->kill();
            co_return;
        }
        // The output is connected before the process is made known as the client, so its first
        // lines are not missed.
        _attachProxyClientOutput(started.process);
        _processes.setProxyClient(started.process);
        _log(QStringLiteral("[RX-Stall] Proxy client restarted with PID: %1").arg(started.process->pid()));
    } catch (const std::exception& error) {
        _log("[RX-Stall] Restart failed: " + QString::fromUtf8(error.what()));
    }
    _processes.setProxyClientRestarting(false);
}

void V2RayService::_attachProxyClientOutput(const std::shared_ptr<LaunchedProcess>& process)
{
    // The secrets are those of the server in use now and go to the reader along with the log
    // callback; with no current server the list is empty.
    const QStringList secrets = _currentServer ? EngineOutputReaders::secretsOf(*_currentServer) : QStringList();
    EngineOutputReaders::attachProxyClient(process, _processes, secrets, [this](const QString& message) { _log(message); });
}

void V2RayService::_attachTun2socksOutput(const std::shared_ptr<LaunchedProcess>& process,
                                          std::shared_ptr<EngineOutputReaders::Tun2socksWatch> watch)
{
    // The connected state is passed as a question, not a value: the reader is attached while the
    // connect is still going on, and the answer changes later.
    EngineOutputReaders::attachTun2socks(process, std::move(watch), [this] { return _activity.connected(); },
                                         [this](const QString& message) { _log(message); });
}
