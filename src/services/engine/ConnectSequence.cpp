/*
 * Carries one connect from clean-up through the proxy client and an optional relay to either the
 * system proxy or the tunnel adapter. run takes a generation and prepares the engine; attempt runs
 * the steps and turns their outcome or exception into the answer. The steps share _plan, which
 * early ones fill and later ones read, and _failure, the reason once started work must be torn
 * down. Any co_await can let a disconnect in, so overtaken() is tested between steps, and abandon
 * takes down what an overtaken attempt still holds.
 */
#include "services/engine/ConnectSequence.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/LogText.h"
#include "platform/AdministratorState.h"
#include "platform/CommandRunner.h"
#include "services/engine/DnsResolver.h"
#include "services/engine/EngineCommandLines.h"
#include "services/engine/EngineLogMarkers.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/RouteRemoval.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "platform/SafeFileSystem.h"

#include <QDir>
#include <QRegularExpression>
#include <stdexcept>

namespace {
// The least size in bytes for each geo file: 1000000 passes, 999999 counts as too small.
constexpr qint64 minimumGeoFileBytes = 1000000;

using LogText::flag;

bool isDottedQuad(const QString& host)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return form.match(host).hasMatch();
}

} // namespace

// The server and the options are moved in, so the sequence works on values of its own while its
// coroutines are suspended.
V2RayService::ConnectSequence::ConnectSequence(V2RayService& engine, Server server, ConnectionEngine::ConnectOptions options)
    : _engine(engine), _server(std::move(server)), _options(std::move(options))
{
}

// True once the engine's activity has moved on from the generation this attempt holds. It means
// something only after run has taken that generation. Test it after a wait and before changing the
// engine, because a disconnect may own the engine by then.
bool V2RayService::ConnectSequence::overtaken() const
{
    return !_engine._activity.isCurrent(_generation);
}

// Whole seconds since attempt() began, rounded down: 2999 ms gives "2". The preamble, with any
// cooldown, is not included, because _startedAt is set after it.
QString V2RayService::ConnectSequence::elapsed() const
{
    return QString::number(_startedAt.millisecondsTo(Clock::current().now()) / 1000);
}

QCoro::Task<bool> V2RayService::ConnectSequence::run()
{
    // Taken before the first wait, so that a disconnect during the preamble shows in the check
    // that follows it.
    _generation = _engine._activity.beginAttempt();
    co_await preamble();
    if (overtaken())
        co_return co_await abandon();
    co_return co_await attempt();
}

// Brings the engine to a fresh start: initialised, not connected, past the cooldown and cleared of
// leftovers. It does not test overtaken() between its own waits; run does so once when it returns.
QCoro::Task<void> V2RayService::ConnectSequence::preamble()
{
    V2RayService& engine = _engine;
    if (!engine._isInitialized)
        co_await engine.initialize();
    if (engine._activity.connected()) {
        engine._log(QStringLiteral("Already connected, disconnecting first..."));
        co_await engine.disconnect();
        // That disconnect was this connect's own.
        _generation = engine._activity.beginAttempt();
    }
    if (engine._lastDisconnectTime) {
        const qint64 since = engine._lastDisconnectTime->millisecondsTo(Clock::current().now());
        // Only the rest of the cooldown is waited out. With a cooldown of 3000 ms and a disconnect
        // 1200 ms ago, 1800 ms remain; after 3000 ms or more there is no wait.
        const qint64 remaining = engine._timings.reconnectCooldown.count() - since;
        if (remaining > 0) {
            engine._log(QStringLiteral("Reconnect cooldown: waiting %1ms for process backlog to drain...").arg(remaining));
            co_await Async::sleep(Millis(remaining));
        }
    }
    co_await engine._forceCleanupBeforeConnect();
    co_await engine._detectConflictingAdapters();
    engine._currentServer = _server;
    // Clears the code of an earlier attempt, so that one found after this connect, such as
    // antivirus_blocking, belongs to it.
    engine._lastConnectError.reset();
}

// Turns the way attemptSteps ended into the connect's answer. The order of the tests matters:
// being overtaken comes first, so that an error a disconnect brought about is not reported as a
// failed connection. An exception comes next, and the returned outcome last.
QCoro::Task<bool> V2RayService::ConnectSequence::attempt()
{
    V2RayService& engine = _engine;
    // Sent after the preamble, so a disconnect of the old connection has run before listeners hear
    // of the new one.
    engine._emitState(V2RayConnectionState::connecting);
    _startedAt = Clock::current().now();
    // Keeps the message beyond the handler, because C++ allows no co_await inside a catch block
    // and the failure path has to wait.
    std::optional<QString> thrown;
    Outcome outcome = Outcome::failed;
    try {
        outcome = co_await attemptSteps();
    } catch (const std::exception& error) {
        thrown = QString::fromUtf8(error.what());
    }
    if (overtaken())
        co_return co_await abandon();
    if (thrown) {
        engine._lastAttemptFailed = true;
        co_return co_await fail("error connecting to VLESS server: " + *thrown);
    }
    if (outcome == Outcome::overtaken)
        co_return co_await abandon();
    if (outcome == Outcome::failed) {
        // Steps that fail once the proxy client has been launched set _failure, and the engine
        // then tears down what runs. Without it the attempt stopped at the ports or the
        // configuration, before any process was started, and the short clean-up below is enough.
        if (_failure)
            co_return co_await fail(*_failure);
        // An early failure: nothing started yet to tear down, but the server's host route
        // of this attempt goes again, and so does a configuration written already.
        engine._emitState(V2RayConnectionState::error);
        engine._removeEngineConfigurations();
        if (const std::optional<QString> route = engine._tunRouting.takeServerRoute())
            co_await RouteRemoval::removeServerRoute(engine._commandRunner, engine._tunRouting.routeJournal(), *route,
                                                     engine._gateway().value_or(QString()), engine._timings.routingStep);
        co_return false;
    }
    engine._lastAttemptFailed = false;
    engine._log(QStringLiteral("V2Ray connected successfully!"));
    co_return true;
}

// Runs the steps in the order their results are needed. The address is resolved before the route
// and the configuration that use it. The geo files settle the routing mode before the physical
// address is looked up and the configuration is written. The client must listen before a relay or
// tun2socks is put in front of it. It returns goOn only when the connection stands.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::attemptSteps()
{
    V2RayService& engine = _engine;
    announce();
    decideSpeedAndRelay();
    co_await resolveAddress();
    if (overtaken())
        co_return Outcome::overtaken;
    // Comes before addEarlyRoutes, which reads the gateway and adds nothing when there is none.
    co_await engine._saveOriginalGateway();
    if (overtaken())
        co_return Outcome::overtaken;
    co_await cleanLeftovers();
    if (overtaken())
        co_return Outcome::overtaken;
    co_await addEarlyRoutes();
    if (overtaken())
        co_return Outcome::overtaken;
    co_await checkGeoFiles();
    if (overtaken())
        co_return Outcome::overtaken;
    // Asks the plan and not the options, because checkGeoFiles may just have changed the mode to
    // global. A missing physical address is only a warning, and the Xray configuration is then
    // generated without one.
    if (_plan.routingMode == QLatin1String("smart")) {
        _plan.physicalIp = co_await engine._getPhysicalInterfaceIp();
        if (overtaken())
            co_return Outcome::overtaken;
        if (_plan.physicalIp)
            engine._log("Smart Mode: Direct traffic will use physical interface " + *_plan.physicalIp);
        else
            engine._log(QStringLiteral("WARNING: Could not get physical IP, smart mode may not work correctly"));
    }
    const bool portsSecured = co_await engine._ensureLocalProxyPorts();
    if (overtaken())
        co_return Outcome::overtaken;
    if (!portsSecured)
        co_return Outcome::failed;
    const std::optional<bool> written = co_await writeConfiguration();
    if (overtaken())
        co_return Outcome::overtaken;
    // No _failure is set here, so attempt() takes the short path that removes the configuration
    // and the server route.
    if (!written || !*written)
        co_return Outcome::failed;

    Outcome outcome = co_await startProxyClient();
    if (outcome != Outcome::goOn)
        co_return outcome;
    outcome = co_await waitForSocks();
    if (outcome != Outcome::goOn)
        co_return outcome;

    // In system-proxy mode a Hysteria 2 client offers no HTTP listener: the HTTP-to-SOCKS
    // proxy behind the (then unshaped) relay is what the system proxy points at.
    const bool relayRuns = !engine._directConnection || (_plan.systemProxyMode && _plan.hysteria);
    // A throttled user gets the relay in every mode. An unthrottled one gets it only for Hysteria
    // 2 in system-proxy mode, and startLocalProxies is then told not to throttle. With VLESS or
    // through the tunnel, an unthrottled connection goes straight to the client.
    if (relayRuns) {
        outcome = co_await startLocalProxies(!engine._directConnection);
        if (outcome != Outcome::goOn)
            co_return outcome;
    } else {
        engine._log(QStringLiteral("Step 2.5: Skipping rate-limiting proxy (user not throttled — direct connection)"));
    }

    // One way or the other brings the traffic in: the system proxy when it was asked for or
    // administrator rights are lacking, otherwise the tunnel adapter.
    if (_plan.systemProxyMode) {
        outcome = co_await enableSystemProxy(relayRuns);
        if (outcome != Outcome::goOn)
            co_return outcome;
    } else {
        outcome = co_await startTun(relayRuns);
        if (outcome != Outcome::goOn)
            co_return outcome;
    }
    co_await connected(relayRuns);
    // connected() has no result of its own and simply returns early when overtaken, so the
    // question is put again here.
    co_return overtaken() ? Outcome::overtaken : Outcome::goOn;
}

// Logs what is about to be tried and fills the plan's hysteria and routingMode. It has to run
// first, as later steps branch on both. The mode is copied because checkGeoFiles may change the
// plan's, while _options keeps the one asked for.
void V2RayService::ConnectSequence::announce()
{
    V2RayService& engine = _engine;
    _plan.hysteria = _server.isHysteria2();
    // A Hysteria 2 server without a usable port of its own falls back to the general one: with
    // port 443, hysteria2Port 8443 gives 8443, and 0 or unset gives 443.
    const qint64 port = _plan.hysteria && _server.hysteria2Port.value_or(0) >= 1 ? *_server.hysteria2Port : _server.port;
    engine._log(QStringLiteral("=== %1 CONNECTION START ===").arg(_plan.hysteria ? "HYSTERIA 2" : "VLESS"));
    engine._log("Server: " + _server.name);
    engine._log(QStringLiteral("Address: %1:%2").arg(_server.host).arg(port));
    engine._log(QStringLiteral("Protocol: ") + (_plan.hysteria ? "Hysteria 2 (UDP/QUIC)" : "VLESS + Reality"));
    engine._log("Routing Mode: " + _options.routingMode);
    engine._log("Split Tunneling: " + flag(_options.splitTunneling));
    if (!_options.excludedApps.isEmpty())
        engine._log(QStringLiteral("Excluded Apps: %1").arg(_options.excludedApps.size()));
    _plan.routingMode = _options.routingMode;
}

// Settles three things the later steps rely on: the speed the relay enforces, whether the
// connection is direct, and whether the system proxy stands in for the tunnel. The server's limits
// and the account's speed are kept apart, because writeConfiguration uses the first and
// startLocalProxies the second.
void V2RayService::ConnectSequence::decideSpeedAndRelay()
{
    V2RayService& engine = _engine;
    const qint64 defaultLimit = _server.defaultSpeedLimit.value_or(0);
    const qint64 reduced = _server.reducedSpeedLimit.value_or(0);
    // A positive reduced limit wins over the default: default 100 with reduced 20 gives 20,
    // default 100 with reduced 0 gives 100.
    _plan.serverLimitMbps = reduced > 0 ? reduced : defaultLimit;
    // Integer division keeps whole megabits: 2500 kbps gives 2. Anything below 1000 kbps gives 0,
    // and a throttled user then gets the server's limit instead.
    const qint64 accountMbps = _options.userSpeedKbps / 1000;
    // Zero stands for no shaping. A user who is not throttled gets it whatever the account or the
    // server says, and so does a throttled one for whom neither names a limit. The max turns a
    // negative server default into zero as well.
    if (!_options.userThrottled)
        _plan.effectiveSpeedMbps = 0;
    else if (accountMbps > 0)
        _plan.effectiveSpeedMbps = accountMbps;
    else
        _plan.effectiveSpeedMbps = std::max<qint64>(_plan.serverLimitMbps, 0);
    // Kept on the engine and not in the plan; attemptSteps reads it to decide whether the relay is
    // needed and whether it shapes.
    engine._directConnection = !_options.userThrottled;
    engine._log(QStringLiteral("Server speed: default=%1 Mbps, reduced=%2 Mbps, effective=%3 Mbps (userThrottled=%4), directConn=%5")
                    .arg(defaultLimit)
                    .arg(_plan.serverLimitMbps)
                    .arg(_plan.effectiveSpeedMbps)
                    .arg(flag(_options.userThrottled), flag(engine._directConnection)));
    if (qEnvironmentVariable("QV_BYPASS_RATE_LIMIT_PROXY") == QLatin1String("1")) {
        if (_plan.effectiveSpeedMbps > 0)
            engine._log(QStringLiteral("DIAGNOSTIC: QV_BYPASS_RATE_LIMIT_PROXY=1 ignored because effective speed limit is %1 Mbps")
                            .arg(_plan.effectiveSpeedMbps));
        else
            engine._log(QStringLiteral("DIAGNOSTIC: QV_BYPASS_RATE_LIMIT_PROXY=1; bypassing rate-limiting proxy"));
    }
    _plan.proxyOnly = qEnvironmentVariable("QV_PROXY_ONLY") == QLatin1String("1");
    if (_plan.proxyOnly)
        engine._log(QStringLiteral("DIAGNOSTIC: QV_PROXY_ONLY=1; skipping tun2socks + routing, using system proxy only"));
    // Creating the adapter and changing routes needs administrator rights on Windows, so without
    // them the system proxy is used even if nobody asked for it.
    _plan.systemProxyMode = _plan.proxyOnly || !AdministratorState::hasAdministratorRights();
}

// Leaves an IP address in _plan.address if one can be found in time, and otherwise the host name.
// A failed lookup does not end the attempt: Xray can resolve the name itself, and only the early
// server route has to do without.
QCoro::Task<void> V2RayService::ConnectSequence::resolveAddress()
{
    V2RayService& engine = _engine;
    const QString host = _server.host;
    // Set before the lookup, so the warning paths below leave the host name in place without doing
    // anything more.
    _plan.address = host;
    if (isDottedQuad(host)) {
        engine._log("Server address is already an IP: " + host);
        co_return;
    }
    engine._log("Step 0: Resolving hostname " + host + " (with DoH fallback for China)...");
    try {
        const Millis bound = engine._timings.hostResolution;
        // Two layers of optional: the outer one is empty when the time ran out, the inner one when
        // the resolver found nothing. An empty string is treated like the second case.
        const std::optional<std::optional<QString>> answer =
            co_await Async::withTimeout(DnsResolver::resolveHostname(host), bound);
        if (!answer) {
            engine._log(QStringLiteral("WARNING: DNS resolution timeout/error: timed out after %1 ms").arg(bound.count()));
            engine._log("Proceeding with hostname " + host + " - Xray will resolve it");
        } else if (!*answer || (*answer)->isEmpty()) {
            engine._log("WARNING: DNS resolution failed for " + host + ", using hostname directly");
            engine._log(QStringLiteral("Connection may fail in restricted networks (China, Iran, etc.)"));
        } else {
            _plan.address = **answer;
            engine._log("✓ Hostname resolved: " + host + " -> " + _plan.address);
        }
    } catch (const std::exception& error) {
        engine._log("WARNING: DNS resolution timeout/error: " + QString::fromUtf8(error.what()));
        engine._log("Proceeding with hostname " + host + " - Xray will resolve it");
    }
}

// Removes the routes an earlier session may have left, before this attempt adds its own. The two
// removals with a time limit only log a timeout or an exception, and the attempt goes on. An
// exception from the last call is not caught here and reaches attempt().
QCoro::Task<void> V2RayService::ConnectSequence::cleanLeftovers()
{
    V2RayService& engine = _engine;
    if (const std::shared_ptr<ChinaIpRoutes> leftover = engine._chinaRouting.installer()) {
        engine._log(QStringLiteral("Cleaning up leftover China IP routes from previous session..."));
        try {
            const bool done = co_await Async::withTimeout(leftover->removeChinaRoutes(), engine._timings.leftoverChinaRoutes);
            engine._log(done ? QStringLiteral("Leftover China IP routes cleaned up")
                             : QStringLiteral("Leftover China IP routes cleanup error (continuing): timed out"));
        } catch (const std::exception& error) {
            engine._log("Leftover China IP routes cleanup error (continuing): " + QString::fromUtf8(error.what()));
        }
        // Dropped even if the removal failed or timed out. Otherwise connected() would find the
        // old installer, take it for one made by startTun and skip the coarse routes.
        engine._chinaRouting.drop();
    }
    if (!engine._chinaDnsBypass.chinaDnsRoutes().isEmpty()) {
        engine._log(QStringLiteral("Cleaning up leftover China DNS routes from previous session..."));
        try {
            const bool done = co_await Async::withTimeout(engine._removeChinaDnsRoutes(), engine._timings.leftoverChinaDnsRoutes);
            if (!done)
                engine._log(QStringLiteral("Leftover China DNS routes cleanup error: timed out"));
        } catch (const std::exception& error) {
            engine._log("Leftover China DNS routes cleanup error: " + QString::fromUtf8(error.what()));
        }
    }
    engine._log(QStringLiteral("Ensuring no leftover China bypass routes exist..."));
    co_await engine._ensureNoChinaBypassRoutes();
}

// Adds the route to the VPN server while no tunnel exists yet, so that the tunnel's own packets
// keep to the physical gateway and are not led back into the tunnel. Without a gateway, or with
// QV_PROXY_ONLY=1, nothing is added. A failure is logged and does not end the attempt.
QCoro::Task<void> V2RayService::ConnectSequence::addEarlyRoutes()
{
    V2RayService& engine = _engine;
    const std::optional<QString> gateway = engine._gateway();
    if (_plan.proxyOnly || !gateway)
        co_return;
    engine._log(QStringLiteral("Step 0.5: Adding VPN server route EARLY (before TUN)..."));
    try {
        // Only a strict IPv4 address out on the network becomes a route; the route step
        // checks it and logs what it did.
        (void)co_await engine._addServerHostRoute(_plan.address);
    } catch (const std::exception& error) {
        engine._log("Warning: Early server route failed: " + QString::fromUtf8(error.what()));
    }
    engine._log(QStringLiteral("Step 0.6: Adding API bypass routes in background..."));
    // Not awaited, so a slow route command does not hold up the connect; later steps cannot count
    // on these routes being there.
    Async::fireAndForget(engine._addApiBypassRoutes(*gateway));
}

// True when both files are found and each reaches the least size. Smart mode needs the pair, so
// one bad file refuses both. The label tells the first look from the one after extraction in the
// log.
bool V2RayService::ConnectSequence::geoFilesUsable(const QString& label)
{
    V2RayService& engine = _engine;
    const QDir bin(engine._processes.binDir());
    const std::optional<qint64> geosite = SafeFileSystem::fileSize(bin.filePath(QStringLiteral("geosite.dat")));
    const std::optional<qint64> geoip = SafeFileSystem::fileSize(bin.filePath(QStringLiteral("geoip.dat")));
    if (!geosite || !geoip) {
        engine._log(QStringLiteral("WARNING: Geo files not found"));
        return false;
    }
    engine._log(QStringLiteral("%1: geosite.dat=%2 bytes, geoip.dat=%3 bytes").arg(label).arg(*geosite).arg(*geoip));
    if (*geosite < minimumGeoFileBytes || *geoip < minimumGeoFileBytes) {
        engine._log(QStringLiteral("WARNING: Geo files exist but are too small (possibly corrupted)"));
        return false;
    }
    return true;
}

// Makes sure that smart mode has its geo files; other modes skip the check. Unusable files are
// extracted once more from the assets and measured again. If that does not help, the plan's mode
// becomes global, so bad files cost the user smart mode but not the connection. It must therefore
// run before any step that branches on _plan.routingMode.
QCoro::Task<void> V2RayService::ConnectSequence::checkGeoFiles()
{
    V2RayService& engine = _engine;
    if (_plan.routingMode != QLatin1String("smart"))
        co_return;
    if (geoFilesUsable(QStringLiteral("Geo file sizes"))) {
        engine._log(QStringLiteral("Geo files verified - Smart Mode enabled"));
        co_return;
    }
    // Stays false when an extraction throws, so that an exception and files that are still too
    // small meet in the same fallback below.
    bool usable = false;
    try {
        const QDir bin(engine._processes.binDir());
        co_await engine._extractExecutable(QStringLiteral("assets/xray_bin/geoip.dat"), bin.filePath(QStringLiteral("geoip.dat")));
        co_await engine._extractExecutable(QStringLiteral("assets/xray_bin/geosite.dat"), bin.filePath(QStringLiteral("geosite.dat")));
        usable = geoFilesUsable(QStringLiteral("Geo file sizes (after re-extract)"));
        if (usable)
            engine._log(QStringLiteral("Geo files verified after re-extract - Smart Mode enabled"));
    } catch (const std::exception& error) {
        engine._log("WARNING: Geo file re-extract failed: " + QString::fromUtf8(error.what()));
    }
    if (!usable) {
        engine._log(QStringLiteral("Falling back to Global Mode"));
        _plan.routingMode = QStringLiteral("global");
    }
}

// Generates and writes the configuration for the chosen client, then looks at the local ports once
// more before the client is started. False means that nothing was launched; a file that was
// already written is removed by attempt().
QCoro::Task<std::optional<bool>> V2RayService::ConnectSequence::writeConfiguration()
{
    V2RayService& engine = _engine;
    if (_plan.hysteria) {
        // This figure comes from the server's limits and not from the account's speed, which the
        // relay enforces. With default 100 and reduced 20, a throttled user's configuration gets
        // 20 and an unthrottled user's gets 100.
        const qint64 bandwidth = _options.userThrottled && _plan.serverLimitMbps > 0 ? _plan.serverLimitMbps
                                                                                      : _server.defaultSpeedLimit.value_or(0);
        const std::optional<QString> yaml = engine._buildHysteriaConfig(_server, bandwidth);
        if (!yaml) {
            engine._log(QStringLiteral("Failed to generate Hysteria 2 config"));
            co_return false;
        }
        engine._writeEngineConfiguration(engine._hysteriaConfigPath(), *yaml);
        const qint64 port = _server.hysteria2Port.value_or(0) >= 1 ? *_server.hysteria2Port : _server.port;
        engine._log(QStringLiteral("Step 1: Hysteria 2 config written (server=%1:%2, sni=%3, brutalBW=%4 Mbps, throttled=%5)")
                        .arg(_server.host)
                        .arg(port)
                        .arg(_server.effectiveHysteria2Sni())
                        .arg(bandwidth)
                        .arg(flag(_options.userThrottled)));
    } else {
        // The physical address, the routing mode and the server address come from the plan, since
        // earlier steps may have found, replaced or resolved them. The excluded apps and split
        // tunneling are passed on as the user set them.
        const std::optional<QString> config =
            engine.generateXrayConfig(_server, _options.excludedApps, _options.duzErozu, _plan.physicalIp,
                                      _plan.routingMode, _plan.address, _options.splitTunneling);
        if (!config) {
            engine._log(QStringLiteral("Failed to generate Xray config"));
            co_return false;
        }
        engine._writeEngineConfiguration(engine._processes.configPath(), *config);
        engine._log("Step 1: Xray config written (Routing Mode: " + _plan.routingMode + ")");
    }
    engine._log(QStringLiteral("Step 2: Starting Xray core..."));
    // Emptied before the start, so that the output waitForSocks logs after a timeout does not
    // include lines from an earlier client.
    engine._processes.clearProxyClientStderr();
    // The ports were secured before the configuration was written, and another program can take
    // one in between. Looking again here gives a clear message instead of a client that cannot
    // bind.
    const bool free = co_await engine._areLocalProxyPortsFree();
    if (!free) {
        engine._log(QStringLiteral("ERROR: local proxy ports (%1/%2/%3/%4) were taken between allocation and start. Aborting connect.")
                        .arg(V2RayService::socksPort())
                        .arg(V2RayService::rateLimitPort())
                        .arg(V2RayService::httpPort())
                        .arg(V2RayService::rateLimitHttpPort()));
        co_return false;
    }
    co_return true;
}

void V2RayService::ConnectSequence::logAntivirusBlock(const QStringList& lines)
{
    for (const QString& line : lines)
        _engine._log(line);
}

// Launches Hysteria 2 or Xray, hands the process to the engine and checks that it survives its
// first moments. A refused launch is thrown, so attempt() reports it as an exception. A client
// that starts and then exits is returned as failed, with its exit code in _failure.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::startProxyClient()
{
    V2RayService& engine = _engine;
    engine._log("Setting XRAY_LOCATION_ASSET=" + engine._processes.binDir());
    LaunchRequest request;
    V2RayService::Engine kind = V2RayService::Engine::xray;
    if (_plan.hysteria) {
        engine._log(QStringLiteral("=== STARTING HYSTERIA 2 CLIENT ==="));
        engine._log("Hysteria Path: " + engine._processes.hysteriaPath());
        engine._log("Config Path: " + engine._hysteriaConfigPath());
        request = engine._hysteriaLaunchSpec(true);
        // Stored before the request is moved into _startEngine below, after which its arguments
        // can no longer be relied on.
        engine._processes.setProxyClientArgs(request.args);
        kind = V2RayService::Engine::hysteria;
    } else {
        engine._log(QStringLiteral("=== STARTING XRAY CORE ==="));
        engine._log("Xray Path: " + engine._processes.xrayPath());
        engine._log("Config Path: " + engine._processes.configPath());
        engine._log("Working Dir: " + engine._processes.binDir());
        request = engine._xrayLaunchSpec();
    }
    const LaunchResult started = co_await engine._startEngine(kind, std::move(request));
    // The process is handed to setProxyClient only further down, so an overtaken attempt ends it
    // here and does not count on the teardown to find it.
    if (started.process && overtaken()) {
        started.process->kill();
        co_return Outcome::overtaken;
    }
    if (!started.process) {
        // Either the flag or the error text can tell that Windows denied access. Only then is the
        // launch put down to security software. The code is set in addition to the exception
        // below, so that the cause is kept apart from the message text.
        if (_plan.hysteria && (started.accessDenied || EngineLogMarkers::isAccessDenied(started.error))) {
            logAntivirusBlock({QString(), QStringLiteral("⚠⚠⚠ ANTIVIRUS/SECURITY SOFTWARE BLOCKING VPN ⚠⚠⚠"),
                               "Windows refused to launch hysteria.exe (" + started.error + "). This is almost always",
                               QStringLiteral("caused by antivirus software (Huorong/火绒, 360, Windows Defender, etc.)"),
                               QStringLiteral("quarantining or blocking the proxy binary before it can run."), QString(),
                               QStringLiteral("SOLUTION: Add Quorvia to your antivirus exclusion/whitelist, or"),
                               QStringLiteral("temporarily disable antivirus protection before connecting."),
                               "Specifically whitelist: " + engine._processes.hysteriaPath(), QString()});
            engine._lastConnectError = QStringLiteral("antivirus_blocking");
        }
        throw std::runtime_error(started.error.toStdString());
    }
    engine._processes.setProxyClient(started.process);
    engine._attachProxyClientOutput(started.process);
    engine._log(QStringLiteral("✓ %1 started with PID: %2")
                    .arg(_plan.hysteria ? "Hysteria 2 client" : "Xray")
                    .arg(started.process->pid()));

    // A client that gives up right after its launch is caught here with its exit code, instead of
    // only when the wait for its SOCKS port runs out.
    co_await Async::sleep(engine._timings.earlyExitPause);
    if (overtaken())
        co_return Outcome::overtaken;
    const int probeMs = int(engine._timings.earlyExitProbe.count());
    const bool exited = co_await started.process->waitForExit(probeMs);
    if (overtaken())
        co_return Outcome::overtaken;
    if (exited) {
        _failure = QStringLiteral("Xray exited early with code %1").arg(started.process->exitCode());
        co_return Outcome::failed;
    }
    co_return Outcome::goOn;
}

// Waits until the client listens on its SOCKS port, which the relay or tun2socks forwards to.
// After a timeout it first collects clues for the log, namely whether the process has ended and
// what it printed last, and then fails with _failure set.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::waitForSocks()
{
    V2RayService& engine = _engine;
    const int port = V2RayService::socksPort();
    const Millis bound = engine._timings.socksWait;
    // Used in messages only and rounded down: a limit of 1500 ms reads as 1s. The wait itself uses
    // the exact limit.
    const qint64 seconds = bound.count() / 1000;
    engine._log(QStringLiteral("Waiting for Xray SOCKS proxy on port %1 (timeout: %2s for geo file loading)...").arg(port).arg(seconds));
    const bool ready = co_await engine._waitForTcpPortListening(port, bound);
    if (overtaken())
        co_return Outcome::overtaken;
    if (ready) {
        engine._log(QStringLiteral("✓ Xray SOCKS proxy ready on 127.0.0.1:%1").arg(port));
        co_return Outcome::goOn;
    }
    engine._log(QStringLiteral("✗ ERROR: Xray did not open SOCKS port %1 within %2s timeout").arg(port).arg(seconds));
    if (const std::shared_ptr<LaunchedProcess> client = engine._processes.proxyClient()) {
        const int probeMs = int(engine._timings.exitCodeProbe.count());
        // There is no overtaken() test after this wait, because only log lines follow and
        // attempt() asks again before it acts on the failure.
        const bool exited = co_await client->waitForExit(probeMs);
        if (exited)
            engine._log(QStringLiteral("  - Xray process has exited (code: %1) - likely config error").arg(client->exitCode()));
        else
            engine._log(QStringLiteral("  - Xray process is still running but port not open - may be slow geo loading"));
    }
    if (engine._processes.proxyClientStderrTail().isEmpty()) {
        engine._log(QStringLiteral("  - Xray produced NO output at all before the timeout (suggests it never got as far as parsing the config)"));
    } else {
        engine._log(QStringLiteral("  - Last %1 line(s) of Xray output:").arg(engine._processes.proxyClientStderrTail().size()));
        for (const QString& line : engine._processes.proxyClientStderrTail())
            engine._log("      | " + line);
    }
    _failure = QStringLiteral("Xray did not open SOCKS port %1 within %2s").arg(port).arg(seconds);
    co_return Outcome::failed;
}

// Builds the local chain from the back: first the relay in front of the client's SOCKS port, then
// the HTTP-to-SOCKS proxy in front of the relay. A relay that cannot bind ends the attempt,
// because the tunnel or the system proxy would lead nowhere. If only the HTTP proxy fails, that is
// logged as a warning.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::startLocalProxies(bool throttled)
{
    V2RayService& engine = _engine;
    engine._log(QStringLiteral("=== STARTING RATE-LIMITING PROXY ==="));
    engine._log(throttled ? QStringLiteral("Speed limit enforcement required")
                          : QStringLiteral("Unshaped: the system proxy needs an HTTP listener in front of the Hysteria 2 client"));
    const bool relayStarted = co_await engine._rateLimitingProxy.start();
    if (overtaken())
        co_return Outcome::overtaken;
    if (!relayStarted) {
        _failure = QStringLiteral("Rate-limiting proxy could not bind 127.0.0.1:%1 — tun2socks would have had no upstream to forward to")
                       .arg(V2RayService::rateLimitPort());
        co_return Outcome::failed;
    }
    engine._log(QStringLiteral("✓ Rate-limiting proxy started"));
    engine._log(QStringLiteral("Listening on: 127.0.0.1:%1").arg(V2RayService::rateLimitPort()));
    engine._log(QStringLiteral("Forwarding to: 127.0.0.1:%1").arg(V2RayService::socksPort()));
    // Converts to kbps: a throttled user at 5 Mbps gets 5000. The result is 0, which leaves the
    // relay unshaped, when throttling is not wanted or no limit of at least 1 Mbps was found.
    const qint64 speed = throttled && _plan.effectiveSpeedMbps >= 1 ? _plan.effectiveSpeedMbps * 1000 : 0;
    engine._rateLimitingProxy.setThrottling(speed > 0, int(speed));
    engine._log(QStringLiteral("Rate-limiting proxy: throttle=%1 kbps (effectiveSpeedMbps=%2)").arg(speed).arg(_plan.effectiveSpeedMbps));

    engine._log(QStringLiteral("Step 2.6: Starting HTTP-to-SOCKS proxy for system proxy..."));
    const bool httpStarted = co_await engine._httpToSocksProxy.start();
    if (overtaken())
        co_return Outcome::overtaken;
    if (httpStarted)
        engine._log(QStringLiteral("HTTP-to-SOCKS proxy started on port %1 -> %2")
                        .arg(V2RayService::rateLimitHttpPort())
                        .arg(V2RayService::rateLimitPort()));
    else
        engine._log(QStringLiteral("WARNING: HTTP-to-SOCKS proxy failed to start"));
    co_return Outcome::goOn;
}

// Sends the traffic of programs that honour the system proxy to a local HTTP listener, without an
// adapter or routes. Only a refusal by SystemProxy fails the attempt; a switch that did not work
// for another reason is logged as a warning.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::enableSystemProxy(bool relayRuns)
{
    V2RayService& engine = _engine;
    engine._log(_plan.proxyOnly ? QStringLiteral("Step 3: Enabling SYSTEM PROXY MODE (diagnostic QV_PROXY_ONLY=1)")
                                : QStringLiteral("Step 3: Enabling SYSTEM PROXY MODE (no admin required)"));
    engine._log(QStringLiteral("NOTE: Proxy mode works for browsers and apps that respect system proxy settings."));
    engine._log(QStringLiteral("NOTE: Some apps (games, native apps) may not use the proxy."));
    // With the relay, HTTP traffic enters through the HTTP-to-SOCKS proxy. Without it the client's
    // own HTTP listener is used; that is the VLESS case, since Hysteria 2 has the relay whenever
    // this mode is on.
    const int port = relayRuns ? V2RayService::rateLimitHttpPort() : V2RayService::httpPort();
    const bool enabled = co_await engine._enableSystemProxy(port);
    if (overtaken())
        co_return Outcome::overtaken;
    // Left unchanged because it could not be given back exactly or not be recorded: a tunnel
    // the user's traffic never enters is no connection.
    if (const std::optional<SystemProxy::Refusal> refusal = engine._systemProxy->refusal(); !enabled && refusal) {
        // The refusal is split in two: its code goes to _lastConnectError, and its text becomes
        // the reason that fail() passes on.
        engine._lastConnectError = refusal->code;
        _failure = QStringLiteral("System proxy not switched: ") + refusal->reason;
        co_return Outcome::failed;
    }
    if (enabled)
        engine._log(QStringLiteral("System proxy enabled: 127.0.0.1:%1 (%2)").arg(port).arg(relayRuns ? "rate-limited" : "direct"));
    else
        engine._log(QStringLiteral("WARNING: Failed to enable system proxy, but continuing anyway"));
    engine._systemProxy->setActive(true);
    engine._log(QStringLiteral("Skipping TUN interface and routing (proxy mode)"));
    co_return Outcome::goOn;
}

// Starts tun2socks and leads the computer's traffic into its adapter. The order protects the
// user's connection: first the upstream is known to accept, then the process runs, then Windows
// lists the adapter, then it gets its address and DNS, and only then do the routes point to it.
// Routing any earlier would send traffic into an adapter that cannot carry it yet.
QCoro::Task<V2RayService::ConnectSequence::Outcome> V2RayService::ConnectSequence::startTun(bool relayRuns)
{
    V2RayService& engine = _engine;
    const int upstream = relayRuns ? V2RayService::rateLimitPort() : V2RayService::socksPort();
    // Only the relay needs this probe. Without it the upstream is the client's SOCKS port, which
    // waitForSocks has already seen listening.
    if (relayRuns) {
        const bool accepting = co_await engine._waitForTcpPortListening(upstream, engine._timings.relayWait);
        if (overtaken())
            co_return Outcome::overtaken;
        if (!accepting) {
            _failure = QStringLiteral("Nothing is accepting on 127.0.0.1:%1 — refusing to start tun2socks, which would blackhole all traffic including DNS")
                           .arg(upstream);
            co_return Outcome::failed;
        }
        engine._log(QStringLiteral("✓ Upstream SOCKS5 verified accepting on 127.0.0.1:%1").arg(upstream));
    }
    engine._log(QStringLiteral("Step 3: Starting tun2socks (ADMIN MODE) -> socks5://127.0.0.1:%1").arg(upstream));
    const EngineCommandLines::Tun2socksOptions tunOptions = EngineCommandLines::tun2socksOptionsFromEnvironment();
    LaunchRequest request = engine._tun2socksLaunchSpec(upstream, tunOptions);
    engine._log(QStringLiteral("tun2socks TCP: auto-tuning %1, receive buffer %2, send buffer %3")
                    .arg(tunOptions.tcpAutoTuning ? "on" : "off", tunOptions.tcpRcvBuf, tunOptions.tcpSndBuf));
    engine._log("tun2socks command: " + request.args.join(QLatin1Char(' ')));

    const std::optional<QString> gateway = engine._gateway();
    // Smart mode keeps traffic to China off the tunnel, so its coarse routes go in before the
    // adapter can take over. They point to the physical gateway, and without one this step is left
    // out.
    if (_plan.routingMode == QLatin1String("smart") && gateway) {
        const std::shared_ptr<ChinaIpRoutes> installer = engine._chinaRouting.createFor(*gateway);
        engine._log(QStringLiteral("Pre-installing coarse China /8 routes BEFORE tun2socks (Smart Mode)..."));
        try {
            // An empty result means that the time ran out, false that some routes were not added.
            // Both are only logged, because connected() starts the detailed routes later anyway.
            const std::optional<bool> added = co_await Async::withTimeout(installer->addCoarseChinaRoutes(), engine._timings.coarseChinaRoutes);
            if (added && *added)
                engine._log(QStringLiteral("Coarse China routes installed — China traffic will bypass VPN from first packet"));
            else
                engine._log(QStringLiteral("Coarse China route pre-install failed (will retry after tun2socks): ")
                            + (added ? QStringLiteral("not all routes added") : QStringLiteral("timed out")));
        } catch (const std::exception& error) {
            engine._log("Coarse China route pre-install failed (will retry after tun2socks): " + QString::fromUtf8(error.what()));
        }
        // Stands after the try block, so that a disconnect is also noticed when the route step
        // ended in an exception.
        if (overtaken())
            co_return Outcome::overtaken;
    }

    const LaunchResult started = co_await engine._startEngine(V2RayService::Engine::tun2socks, std::move(request));
    // As with the proxy client, the engine is given this process only below, so an overtaken
    // attempt has to kill it here.
    if (started.process && overtaken()) {
        started.process->kill();
        co_return Outcome::overtaken;
    }
    if (!started.process)
        throw std::runtime_error(started.error.toStdString());
    engine._processes.setTun2socks(started.process);
    // The output reader notes in it what tun2socks prints, and waitForAdapter acts on those notes.
    // Shared ownership keeps it alive for whichever of the two lasts longer.
    auto watch = std::make_shared<EngineOutputReaders::Tun2socksWatch>();
    engine._attachTun2socksOutput(started.process, watch);
    engine._log(QStringLiteral("=== STARTING TUN2SOCKS ==="));
    engine._log(QStringLiteral("✓ tun2socks started with PID: %1").arg(started.process->pid()));
    engine._log(relayRuns ? QStringLiteral("Mode: via rate-limiting proxy") : QStringLiteral("Mode: DIRECT to Xray"));
    engine._log(QStringLiteral("TUN Interface: Quorvia-tun"));
    engine._log(QStringLiteral("TUN Gateway: 10.8.0.1"));
    engine._log(QStringLiteral("TUN Address: 10.8.0.2"));

    const bool ready = co_await waitForAdapter(watch);
    if (overtaken())
        co_return Outcome::overtaken;
    if (!ready) {
        // Security software is named only when tun2socks began to create the adapter and then
        // neither finished nor reported a fatal error. In the other cases the general failure text
        // stands alone and no code is set.
        if (watch->creatingAdapterSeen && !watch->fatalSeen) {
            logAntivirusBlock({QString(), QStringLiteral("⚠⚠⚠ ANTIVIRUS/SECURITY SOFTWARE BLOCKING VPN ⚠⚠⚠"),
                               QStringLiteral("tun2socks got stuck at \"Creating adapter\" — the Wintun virtual network"),
                               QStringLiteral("adapter could not be created. This is almost always caused by antivirus"),
                               QStringLiteral("software (Huorong/火绒, 360, Windows Defender, etc.) blocking the Wintun"),
                               QStringLiteral("driver from loading or the adapter from being created."), QString(),
                               QStringLiteral("SOLUTION: Add Quorvia to your antivirus exclusion/whitelist, or"),
                               QStringLiteral("temporarily disable antivirus protection before connecting."),
                               QStringLiteral("Specifically whitelist the Wintun driver (wintun.dll) and the app folder:"),
                               "  " + engine._processes.binDir(), QString()});
            engine._lastConnectError = QStringLiteral("antivirus_blocking");
        }
        _failure = QStringLiteral("tun2socks failed to start or TUN interface not ready");
        co_return Outcome::failed;
    }

    engine._log("Step 4: Configuring TUN interface (essential: IP + DNS + metric)... [elapsed: " + elapsed() + "s]");
    // Only what traffic needs at once is awaited here; the rest of the interface's set-up is
    // started in the background by connected().
    co_await engine._configureTunInterfaceEssential(_options.duzErozu);
    if (overtaken())
        co_return Outcome::overtaken;
    engine._log("Step 4.1: Configuring routing... [elapsed: " + elapsed() + "s]");
    co_await engine._configureRouting(_server.host);
    if (overtaken())
        co_return Outcome::overtaken;
    engine._log("DEBUG: routingMode = " + _plan.routingMode + ", _originalGateway = " + gateway.value_or(QStringLiteral("null"))
                + " [elapsed: " + elapsed() + "s]");
    co_return Outcome::goOn;
}

// Polls until netsh lists the adapter, since the process can be running well before Windows shows
// it. False covers three cases: overtaken, a fatal line from tun2socks, or all passes used up. The
// caller separates the first from the others by asking overtaken() itself.
QCoro::Task<bool> V2RayService::ConnectSequence::waitForAdapter(const std::shared_ptr<EngineOutputReaders::Tun2socksWatch>& watch)
{
    V2RayService& engine = _engine;
    const Millis pass = engine._timings.adapterPass;
    bool stackLogged = false;
    for (int i = 0; i < engine._timings.adapterPasses; ++i) {
        co_await Async::sleep(pass);
        if (overtaken() || watch->fatalSeen)
            co_return false;
        // Counts the pauses only, not the time netsh takes. With passes of 200 ms, the third one
        // (i = 2) reports 600 ms.
        const qint64 waitedMs = (i + 1) * pass.count();
        if (watch->stackSeen && !stackLogged) {
            stackLogged = true;
            engine._log(QStringLiteral("tun2socks STACK log seen after %1ms — waiting for Windows to publish the adapter to netsh before configuring it")
                            .arg(waitedMs));
        }
        // Before the STACK line has been seen, netsh is asked only on every fifth pass, at i = 0,
        // 5, 10 and so on; afterwards it is asked on each pass. That saves starting a command each
        // time, and an adapter is still found if the line never comes.
        if (!stackLogged && i % 5 != 0)
            continue;
        const QStringList args{QStringLiteral("interface"), QStringLiteral("show"), QStringLiteral("interface")};
        const CommandResult listing = co_await engine._commandRunner->run(QStringLiteral("netsh"), args, engine._timings.adapterQuery);
        // A query that fails counts as not ready yet, and a later pass asks again.
        if (listing.exitCode == 0 && listing.stdOutText().contains(QLatin1String("Quorvia-tun"))) {
            engine._log(QStringLiteral("TUN interface ready after %1ms (confirmed in netsh interface table)").arg(waitedMs));
            co_return true;
        }
    }
    co_return false;
}

// Makes the connection final: it marks the generation as connected, starts the monitors and the
// background work, and then tells the listeners. Marking comes first, so that nothing below is
// started for an attempt that a disconnect has already replaced.
QCoro::Task<void> V2RayService::ConnectSequence::connected(bool relayRuns)
{
    V2RayService& engine = _engine;
    // A disconnect that overtook this attempt owns the engine now; the caller sees it.
    if (!engine._activity.markConnected(_generation))
        co_return;
    engine._monitors.resetRxStallRecoveries();
    engine._log("CONNECT TIMING: Total connect() time = " + elapsed() + "s");
    if (_plan.hysteria) {
        engine._log(QStringLiteral("Starting RX stall detection for Hysteria 2 (UDP QoS protection)"));
        engine._startRxStallDetection();
    }
    Async::fireAndForget(engine._configureTunInterfaceBackground(_options.excludedApps, _plan.routingMode, _server.host,
                                                                 _options.splitTunneling));
    const std::optional<QString> gateway = engine._gateway();
    if (_plan.routingMode == QLatin1String("smart") && gateway) {
        // In system-proxy mode startTun did not run and cleanLeftovers dropped any older
        // installer, so there is none yet and the coarse routes are added here. After a tunnel
        // start in smart mode this is normally done already.
        if (!engine._chinaRouting.installer()) {
            const std::shared_ptr<ChinaIpRoutes> installer = engine._chinaRouting.createFor(*gateway);
            engine._log(QStringLiteral("Installing coarse China /8 routes (fallback, should have been pre-installed)..."));
            try {
                const std::optional<bool> added =
                    co_await Async::withTimeout(installer->addCoarseChinaRoutes(), engine._timings.coarseChinaRoutes);
                if (added && *added)
                    engine._log(QStringLiteral("Coarse China routes installed — China traffic now bypasses VPN"));
                else
                    engine._log(QStringLiteral("Coarse China route install failed (continuing anyway): ")
                                + (added ? QStringLiteral("not all routes added") : QStringLiteral("timed out")));
            } catch (const std::exception& error) {
                engine._log("Coarse China route install failed (continuing anyway): " + QString::fromUtf8(error.what()));
            }
            // The wait above let a disconnect in after the connection was marked. Returning here
            // keeps the monitors from starting and the connected state from being sent for a
            // connection that is already ending.
            if (overtaken())
                co_return;
        } else {
            engine._log(QStringLiteral("Coarse China routes already pre-installed before tun2socks — skipping duplicate"));
        }
        engine._log(QStringLiteral("Starting background detailed China route installation..."));
        // Runs in the background, so that the connected state does not have to wait for the
        // detailed list; the coarse routes serve in the meantime.
        Async::fireAndForget(engine._addChinaRoutesBackground());
    }
    engine._startTrafficSimulation();
    engine._startXrayHealthMonitor();
    // The account service starts its grace period from this state.
    engine._emitState(V2RayConnectionState::connected);
    engine._log("=== VPN CONNECTION COMPLETE [" + elapsed() + "s] ===");
    engine._log("Server: " + _server.name);
    engine._log(QStringLiteral("Protocol: ") + (_plan.hysteria ? "Hysteria 2 (UDP/QUIC)" : "VLESS + Reality"));
    engine._log(_plan.systemProxyMode ? QStringLiteral("Mode: PROXY MODE (browser/apps)") : QStringLiteral("Mode: TUN MODE (full capture)"));
    engine._log(QStringLiteral("Status: CONNECTED"));
    engine._log(relayRuns ? QStringLiteral("Traffic routing: TUN → tun2socks → rate-limiter → Xray → VPN Server")
                                          : QStringLiteral("Traffic routing: TUN → tun2socks → Xray → VPN Server"));
    engine._log(QStringLiteral("=============================="));
    // Comes after the connected state has been sent, so listeners do not wait for it. attemptSteps
    // tests overtaken() once more when this returns.
    co_await engine._applyPendingThrottlingIfNeeded();
}

// Passes the reason to the engine, whose answer becomes the result of the connect. The text is
// taken by value, so the coroutine owns it while it is suspended.
QCoro::Task<bool> V2RayService::ConnectSequence::fail(QString reason)
{
    co_return co_await _engine._failConnect(std::move(reason));
}

// True while any of the things listed here is still in place: processes, local proxies, the system
// proxy, routing, China routes or the server route. abandon() relies on it, so a new step that
// leaves something else behind needs an entry here, or its leftovers alone would not trigger a
// teardown.
bool V2RayService::ConnectSequence::holdsAnything() const
{
    const V2RayService& engine = _engine;
    return engine._processes.holdsAny()
        || engine._rateLimitingProxy.isRunning() || engine._httpToSocksProxy.isRunning() || engine._systemProxy->isActive()
        || engine._routingConfigured() || engine._chinaRouting.installer() || !engine._chinaDnsBypass.chinaDnsRoutes().isEmpty()
        || engine._tunRouting.serverRoute();
}

// Ends an attempt that a disconnect has overtaken, and answers false whether or not anything was
// left. It reports no error, since the user or the engine wanted the connection to end.
QCoro::Task<bool> V2RayService::ConnectSequence::abandon()
{
    V2RayService& engine = _engine;
    engine._log(QStringLiteral("Connect overtaken by a disconnect; stopping without further changes"));
    // The running disconnect is waited for before holdsAnything() is asked. Otherwise things it is
    // about to remove would still be counted, and a second teardown would start alongside it.
    if (engine._activity.disconnecting())
        co_await engine._activity.disconnectFinished();
    if (holdsAnything()) {
        // What this attempt added while the disconnect ran: taken down without events, the
        // listeners have seen the disconnect already.
        engine._suppressStateEvents = true;
        co_await engine.disconnect();
        // Switched back as soon as the quiet teardown is over, because the flag belongs to the
        // engine and would otherwise silence the state events of the next connect.
        engine._suppressStateEvents = false;
    }
    co_return false;
}
