/*
 * Runs the VPN connection from set-up to teardown over two paths: an engine for "vless" and
 * "hysteria2" servers, and a Wintun tunnel for the rest. connect() picks the path, and a
 * successful attempt is committed, which starts the egress check and the connection record.
 * disconnect() undoes this along the path that _isUsingV2Ray names. Operations are coroutines that
 * share _activity: its busy mark keeps them apart, and its attempt number lets late results be
 * recognised as stale. Status changes go through _updateStatus(), which also tells the listeners.
 */
#include "services/tunnel/VpnService.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "platform/AdminUtils.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/account/UserService.h"
#include "services/backend/DeviceFingerprint.h"
#include "services/engine/V2RayService.h"
#include "services/tunnel/UserPermissionCheck.h"
#include "storage/PreferenceStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <stdexcept>

namespace {
using LogText::flag;

using LogText::errorText;

// Whole seconds, rounded down: 1999 ms reads as 1.
qint64 wholeSeconds(const QElapsedTimer& since)
{
    return since.elapsed() / 1000;
}

// Makes a new journal object at each call. The IPv6 protection and the Wintun network get one
// each, both over the application-support folder.
RestoreJournal journalOf(const Paths& paths, RestoreJournal::Log log)
{
    return RestoreJournal::ofClient(paths.applicationSupportDir(), std::move(log));
}

// The type is compared without regard to case, so "VLESS" takes the engine path. A missing type
// becomes an empty string and falls to the Wintun path.
bool isEnginePath(const Server& server)
{
    const QString type = server.vpnType.value_or(QString()).toLower();
    return type == QLatin1String("vless") || type == QLatin1String("hysteria2");
}
} // namespace

VpnService& VpnService::instance()
{
    static VpnService* _instance = new VpnService(Collaborators{}); // lives until the process ends
    return *_instance;
}

// Fills the gaps before the constructor binds _engine and reads the address list, both of which
// dereference these fields. An absent token or deviceId stays absent, because _storedToken() and
// _getDeviceId() have their own fallbacks.
VpnService::Collaborators VpnService::withDefaults(Collaborators c)
{
    if (!c.engine)
        c.engine = &V2RayService::instance();
    if (!c.isAdministrator)
        c.isAdministrator = [] { return AdminUtils::isRunningAsAdministrator(); };
    if (!c.publicIpServices)
        c.publicIpServices = PublicIpLookup::defaultServiceUrls();
    return c;
}

VpnService::VpnService(Collaborators collaborators) : VpnService(std::move(collaborators), Timings()) {}

// PlatformContext must be filled before the service is built: its members are read here, and
// _paths is dereferenced for the journals. The helpers don't know the service; they get lambdas
// that read its state at the time of the call, so the egress check sees the current status and
// server address rather than those at construction.
VpnService::VpnService(Collaborators collaborators, Timings timings)
    : _collaborators(withDefaults(std::move(collaborators))),
      _timings(timings),
      _engine(*_collaborators.engine),
      _commandRunner(PlatformContext::current().commandRunner),
      _paths(PlatformContext::current().paths),
      _vpnLog(_paths),
      _setup(_paths, PlatformContext::current().wintunLoader, [this](const QString& m) { _log(m); }),
      _tracker({[this] { return _storedToken(); }, [this] { return _getDeviceId(); }, [this] { return _currentServer; }},
               [this](const QString& m) { _log(m); }),
      _publicIpLookup(*_collaborators.publicIpServices,
                      [this] { return _status == VpnStatus::disconnected || _status == VpnStatus::error; },
                      [this](const QString& m) { _log(m); }),
      _egressCheck({[this] { return _activity.currentAttempt(); }, [this] { return _status == VpnStatus::connected; },
                    [this] { return _publicIpLookup.preConnectPublicIp(); }, [this] { return _serverIp; },
                    [this] { return _publicIpLookup.lookup(); },
                    [this](QString code, QString detail) { return reportTunnelUnusable(code, detail); }},
                   [this](const QString& m) { _log(m); }),
      _ipv6Protection(_commandRunner, journalOf(*_paths, [this](const QString& m) { _log(m); }),
                      [this](const QString& m) { _log(m); }),
      _wintunTunnel(_commandRunner, PlatformContext::current().hostNameResolver, [this](const QString& m) { _log(m); })
{
    // The helpers were built without timings, so they get their share here.
    setTimings(timings);
    // The Wintun path records its server route where the engine path records its own.
    _wintunTunnel.network().setJournal(
        std::make_shared<RestoreJournal>(journalOf(*_paths, [this](const QString& m) { _log(m); })));
    // The Wintun tunnel announces the connecting stage itself through this callback. The old error
    // is cleared before the status changes, so a listener reacting to "connecting" doesn't read
    // the reason of an earlier attempt.
    _wintunTunnel.setConnectingCallback([this] {
        _lastConnectError.reset();
        _updateStatus(VpnStatus::connecting);
    });
    // Both paths share one IPv6 protection, so whichever applied it, the other's restore sees it.
    _wintunTunnel.network().setIpv6Protection({[this] { return _disableIPv6LeakProtection(); },
                                               [this] { return _restoreIPv6(); },
                                               [this] { return _ipv6Protection.isActive(); }});
}

// Suspended coroutines hold _alive weakly and test expired() when they resume, to learn that the
// service is gone. The engine is a separate object, so its stream must drop the listener that
// captured this service.
VpnService::~VpnService()
{
    *_alive = false;
    _cancelEngineSubscription();
}

// Keeps the whole set for the waits in this class and passes the parts on to the helpers. New
// values must go through here, or the helpers would keep their old ones.
void VpnService::setTimings(Timings timings)
{
    _timings = timings;
    _tracker.setTimings(timings.tracking);
    _egressCheck.setTimings(timings.egress);
    _publicIpLookup.setTimings(timings.publicIp);
    _ipv6Protection.setTimings(timings.ipv6);
    _wintunTunnel.setTimings(timings.wintun);
}

// ---------------------------------------------------------------- set-up

QCoro::Task<void> VpnService::initialize()
{
    if (_isInitialized) {
        _log(QStringLiteral("VpnService already initialized, skipping."));
        co_return;
    }
    // The flag is set after the last step, so a failed set-up can be tried again by another call,
    // which starts over with the scripts. The failure is logged with the contents of the binary
    // folder and then rethrown to the caller.
    try {
        _setup.extractScripts();
        const WintunBinding binding = co_await _setup.loadWintun();
        _wintun = binding;
        _wintunTunnel.setWintun(binding.wintun);
    } catch (const std::exception& error) {
        _log(QStringLiteral("CRITICAL ERROR: Failed to load wintun.dll: %1").arg(errorText(error)));
        const QStringList entries = QDir(_setup.binDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QStringList paths;
        for (const QString& entry : entries)
            paths << QDir(_setup.binDir()).filePath(entry);
        _log(QStringLiteral("Directory contents: %1").arg(paths.join(QStringLiteral(", "))));
        Console::print(QStringLiteral("Failed to initialize VpnService: %1").arg(errorText(error)));
        throw;
    }
    _isInitialized = true;
    Console::print(QStringLiteral("Wintun DLL loaded and scripts extracted. Functions looked up successfully."));
}

// ---------------------------------------------------------------- connect

QCoro::Task<bool> VpnService::connect(Server server, ConnectOptions options)
{
    // Taken before the first suspension. After a co_await the service may have been destroyed, so
    // expired() has to be tested before a member is touched again; the same pattern runs through
    // the other coroutines here.
    const std::weak_ptr<bool> alive = _alive;
    _log(QStringLiteral("VpnService: connect called with splitTunneling=%1, routingMode=%2, excludedApps=%3")
             .arg(flag(options.splitTunneling), options.routingMode)
             .arg(options.excludedApps.size()));
    if (!_collaborators.isAdministrator()) {
        _log(QStringLiteral("VpnService: Full VPN mode requires Administrator privileges."));
        _updateStatus(VpnStatus::error);
        co_return false;
    }
    // Comes before the busy test, since a running disconnect also holds the busy mark and would
    // use up the single retry below. The wait is bounded: an empty result means the time ran out,
    // and the connect goes on to the busy test.
    if (const std::optional<Async::Completer<>> pending = _activity.pendingDisconnect()) {
        _log(QStringLiteral("VpnService: Waiting for pending disconnect to complete..."));
        const std::optional<Async::Done> ended = co_await pending->wait(_timings.pendingDisconnectWait);
        if (alive.expired())
            co_return false;
        _log(ended ? QStringLiteral("VpnService: Pending disconnect completed.")
                   : QStringLiteral("VpnService: Timeout waiting for disconnect, proceeding anyway..."));
    }
    // One pause and one more look: if the other operation is still running, this connect gives up
    // with false and leaves the status as it is.
    if (_activity.busy()) {
        _log(QStringLiteral("VpnService: Connection operation already in progress, waiting..."));
        co_await Async::sleep(_timings.busyConnectWait);
        if (alive.expired())
            co_return false;
        if (_activity.busy()) {
            _log(QStringLiteral("VpnService: Still busy after wait, aborting connection attempt."));
            co_return false;
        }
    }
    // From here to endOperation() this call holds the busy mark. An exception from the sequence is
    // turned into false, so the mark is released on that way out too.
    _activity.beginOperation();
    bool connected = false;
    try {
        connected = co_await _connectSequence(server, options);
    } catch (const std::exception& error) {
        if (alive.expired())
            co_return false;
        _log(QStringLiteral("VpnService: Unexpected error in connect: %1").arg(errorText(error)));
        connected = false;
    }
    if (alive.expired())
        co_return false;
    _activity.endOperation();
    co_return connected;
}

// Picks the path by server type. The engine path first clears a tunnel that is up or coming up;
// the Wintun path does the same inside _connectWintun().
QCoro::Task<bool> VpnService::_connectSequence(Server server, ConnectOptions options)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!isEnginePath(server))
        co_return co_await _connectWintun(server, options);
    const QString type = server.vpnType.value_or(QString()).toLower();
    const QString label = type == QLatin1String("hysteria2") ? QStringLiteral("Hysteria 2") : QStringLiteral("VLESS");
    _log(QStringLiteral("Detected %1 server, routing to V2RayService").arg(label));
    if (_status == VpnStatus::connected || _status == VpnStatus::connecting) {
        _log(QStringLiteral("VpnService: Already connected or connecting (%1), disconnecting first.").arg(label));
        // The busy mark is given up around the nested disconnect(), which would otherwise take
        // this very connect for a foreign operation and sleep for busyDisconnectWait. It is taken
        // again before the pause, so another connect arriving then finds the service busy.
        _activity.endOperation();
        co_await disconnect();
        if (alive.expired())
            co_return false;
        _activity.beginOperation();
        co_await Async::sleep(_timings.reconnectPause);
        if (alive.expired())
            co_return false;
    }
    co_return co_await _connectVless(server, options);
}

// Brings up the Wintun tunnel and settles the outcome in one of three ways: connected and still
// current is committed, connected but overtaken by a disconnect is taken down again, and failed is
// reported and cleaned up.
QCoro::Task<bool> VpnService::_connectWintun(Server server, ConnectOptions options)
{
    const std::weak_ptr<bool> alive = _alive;
    _log(QStringLiteral("Using standard WinTUN connection for non-VLESS server"));
    // The flag picks the teardown, so an engine tunnel that is up is taken down before the
    // flag moves to this path.
    if (_status == VpnStatus::connected || _status == VpnStatus::connecting) {
        _log(QStringLiteral("VpnService: Already connected or connecting, disconnecting first."));
        _activity.endOperation();
        co_await disconnect();
        if (alive.expired())
            co_return false;
        _activity.beginOperation();
        co_await Async::sleep(_timings.reconnectPause);
        if (alive.expired())
            co_return false;
    }
    // Moved only after the old tunnel is down. From now on disconnect(), the statistics and the
    // throttling work on the Wintun side.
    _isUsingV2Ray = false;
    // Every disconnect raises the counter: a change means one began while the steps ran.
    const int attempt = _activity.currentAttempt();
    const bool connected =
        co_await _wintunTunnel.connect(server, options.ipv6LeakProtection, options.duzErozu);
    if (alive.expired())
        co_return false;
    if (connected && _activity.isCurrent(attempt)) {
        // The status is raised here because the Wintun path has no state stream; on the engine
        // path _onEngineState() does this. It precedes the commit, as the egress check scheduled
        // there asks whether the status is connected.
        _updateStatus(VpnStatus::connected);
        _startHeartbeat();
        _commitConnected(server, _wintunTunnel.serverIp());
        _log(QStringLiteral("VpnService: connect returning true"));
        _activity.endOperation();
        co_return true;
    }
    if (connected) {
        // That disconnect may have run before the late steps set up routes and the adapter;
        // take down whatever they made rather than leave it behind.
        _log(QStringLiteral("WinTUN connection finished after a disconnect began; not kept"));
        co_await _wintunTunnel.disconnect();
        if (alive.expired())
            co_return false;
        _activity.endOperation();
        co_return false;
    }
    // A failed Wintun connect may leave routes or an adapter half set up, so a full disconnect
    // follows. Listeners therefore see "error" and, once the teardown is through, "disconnected".
    // The busy mark is released first so that disconnect() does not wait for this call.
    _updateStatus(VpnStatus::error);
    _activity.endOperation();
    co_await disconnect();
    co_return false;
}

// Runs the engine connect in stages: optional IPv6 protection, engine initialisation, subscription
// to its states, then the connect itself. The current stage name is kept for the progress and
// error logs. The result is committed only if the attempt is still current when the engine
// answers.
QCoro::Task<bool> VpnService::_connectVless(Server server, ConnectOptions options)
{
    const std::weak_ptr<bool> alive = _alive;
    const QString label = server.vpnType.value_or(QString()).toLower() == QLatin1String("hysteria2")
        ? QStringLiteral("Hysteria 2")
        : QStringLiteral("VLESS");
    Console::print(QStringLiteral("[VpnService] _connectVless: Setting _isUsingV2Ray = true"));
    _log(QStringLiteral("Starting %1 connection using V2RayService with splitTunneling=%2")
             .arg(label, flag(options.splitTunneling)));
    // Set before the first wait, so a disconnect that arrives while the stages run tears down the
    // engine and not the Wintun tunnel.
    _isUsingV2Ray = true;
    Console::print(QStringLiteral("[VpnService] _connectVless: _isUsingV2Ray is now true"));
    _updateStatus(VpnStatus::connecting);
    _lastConnectError.reset();

    QElapsedTimer started;
    started.start();
    // Shared with the timer's lambda, which prints whatever stage is current when it fires. The
    // lambda's copy of "started" keeps the same starting point, so its elapsed time matches the
    // other log lines.
    auto stage = std::make_shared<QString>(QStringLiteral("starting"));
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [this, stage, started] {
        _log(QStringLiteral("Connect still in progress: stage=\"%1\", elapsed=%2s").arg(*stage).arg(wholeSeconds(started)));
    });
    progress.start(_timings.progressInterval);

    // Stays empty until the subscription stage. An error before that has no number to compare and
    // sets the error status directly; a later one does so only while its attempt is current.
    std::optional<int> attempt;
    try {
        if (options.ipv6LeakProtection) {
            *stage = QStringLiteral("ipv6-leak-protection");
            co_await _disableIPv6LeakProtection();
            if (alive.expired())
                co_return false;
            _log(QStringLiteral("Connect stage complete: ipv6-leak-protection [%1s]").arg(wholeSeconds(started)));
        }
        *stage = QStringLiteral("v2ray-initialize");
        // False means the time limit ran out. That is raised as an exception to share the error
        // handling below; with a limit of 45000 ms the message says 45s.
        const bool initialized = co_await Async::withTimeout(_engine.initialize(), _timings.engineInitializeLimit);
        if (alive.expired())
            co_return false;
        if (!initialized)
            throw std::runtime_error(QStringLiteral("V2RayService.initialize() exceeded %1s (asset extraction may be "
                                                    "blocked by antivirus)")
                                         .arg(_timings.engineInitializeLimit.count() / 1000)
                                         .toStdString());
        _log(QStringLiteral("Connect stage complete: v2ray-initialize [%1s]").arg(wholeSeconds(started)));

        // The order matters: the old listener goes first, then the new number is drawn, and the
        // new listener is in place before the engine connects, so early states are not missed. The
        // lambda captures the number by value, which lets _onEngineState() tell this attempt's
        // events from those of another.
        _cancelEngineSubscription();
        attempt = _activity.beginAttempt();
        const int thisAttempt = *attempt;
        _v2rayStateSubscription =
            _engine.stateStream().listen([this, thisAttempt](const V2RayConnectionState& state) { _onEngineState(thisAttempt, state); });

        *stage = QStringLiteral("v2ray-connect");
        const bool connected = co_await _runEngineConnect(server, options, thisAttempt, stage.get());
        if (alive.expired())
            co_return false;
        if (connected && _activity.isCurrent(thisAttempt)) {
            _log(QStringLiteral("%1 connection established via V2RayService [%2s]").arg(label).arg(wholeSeconds(started)));
            // The status is not set here, since the engine's own "connected" event does that. The
            // host as configured serves as the server address.
            _commitConnected(server, server.host);
            co_return true;
        }
        if (connected) {
            // A disconnect began while the engine was connecting: that disconnect owns the
            // teardown, and nothing of this tunnel may be recorded.
            _log(QStringLiteral("VLESS connection of attempt #%1 finished after a disconnect began; not kept").arg(thisAttempt));
            co_return false;
        }
        _log(QStringLiteral("VLESS connection failed at stage \"%1\" after %2s").arg(*stage).arg(wholeSeconds(started)));
        // A superseded attempt must not put "error" over the status that the disconnect has set or
        // is about to set.
        if (_activity.isCurrent(thisAttempt))
            _updateStatus(VpnStatus::error);
        co_return false;
    } catch (const std::exception& error) {
        if (alive.expired())
            co_return false;
        _log(QStringLiteral("Error connecting to VLESS server at stage \"%1\" after %2s: %3")
                 .arg(*stage)
                 .arg(wholeSeconds(started))
                 .arg(errorText(error)));
        if (!attempt || _activity.isCurrent(*attempt))
            _updateStatus(VpnStatus::error);
    }
    co_return false;
}

// Awaits the engine's connect under a watchdog. An answer in time is passed on as it is, true or
// false; an empty result means the limit ran out, and the attempt is abandoned and counted as
// failed.
QCoro::Task<bool> VpnService::_runEngineConnect(Server server, ConnectOptions options, int attempt, QString* stage)
{
    const std::weak_ptr<bool> alive = _alive;
    const QString stageAtStart = *stage;
    const std::optional<bool> answered =
        co_await Async::withTimeout(_engine.connect(server, options), _timings.connectWatchdog);
    if (answered)
        co_return *answered;
    if (alive.expired())
        co_return false;
    _log(QStringLiteral("Connect watchdog: V2RayService.connect() exceeded %1s at stage \"%2\" — abandoning attempt")
             .arg(_timings.connectWatchdog.count() / 1000)
             .arg(stageAtStart));
    // Done before the cleanup starts, so a late "connecting" or "connected" from the engine is
    // dropped in _onEngineState(), while "disconnected" and "error" still get through.
    _activity.abandon(attempt);
    // A lambda without captures: what the coroutine needs is passed as parameters, which live in
    // its own frame. Captures would die with the lambda object while the coroutine is still
    // suspended. The cleanup is not awaited, so a hanging engine disconnect can't hold up the
    // failed connect.
    auto cleanup = [](ConnectionEngine& engine, VpnLog& log, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        try {
            co_await engine.disconnect();
        } catch (const std::exception& error) {
            if (!alive.expired())
                log.write(QStringLiteral("Watchdog cleanup failed: %1").arg(errorText(error)));
        }
    };
    Async::fireAndForget(cleanup(_engine, _vpnLog, alive));
    co_return false;
}

// Shared end of both paths for a connection that is kept. The address is stored before the egress
// check is scheduled, because that check reads _serverIp through its callback; likewise
// _currentServer is set before the tracker, which reads it, is asked for a record.
void VpnService::_commitConnected(const Server& server, std::optional<QString> serverIp)
{
    _serverIp = std::move(serverIp);
    _scheduleEgressVerification(server);
    _currentServer = server;
    _tracker.scheduleConnectionRecord(server);
}

// ---------------------------------------------------------------- engine events and status

void VpnService::_cancelEngineSubscription()
{
    if (_v2rayStateSubscription)
        _engine.stateStream().cancel(*_v2rayStateSubscription);
    _v2rayStateSubscription.reset();
}

// Turns engine states into service states, with two filters in front. An event from an attempt
// that is no longer current is dropped whatever it says: with attempt 4 current, a "disconnected"
// from attempt 3 can't take the status down. An abandoned attempt that is still current loses only
// the states that would bring the tunnel up.
void VpnService::_onEngineState(int attempt, V2RayConnectionState state)
{
    if (!_activity.isCurrent(attempt)) {
        _log(QStringLiteral("Ignoring stale V2Ray state %1 from attempt #%2 (current: #%3)")
                 .arg(toText(state))
                 .arg(attempt)
                 .arg(_activity.currentAttempt()));
        return;
    }
    const bool bringsUp = state == V2RayConnectionState::connected || state == V2RayConnectionState::connecting;
    if (bringsUp && _activity.isAbandoned(attempt)) {
        _log(QStringLiteral("Ignoring late V2Ray state %1 from abandoned attempt #%2").arg(toText(state)).arg(attempt));
        return;
    }
    switch (state) {
    case V2RayConnectionState::disconnected:
        _stopHeartbeat();
        _updateStatus(VpnStatus::disconnected);
        break;
    case V2RayConnectionState::connecting:
        _updateStatus(VpnStatus::connecting);
        break;
    case V2RayConnectionState::connected:
        _updateStatus(VpnStatus::connected);
        // The byte counters start again for the new connection before the heartbeat begins.
        _wintunTunnel.forwarder().resetCounters();
        _startHeartbeat();
        break;
    // No service status is set for this stage; the "disconnected" that follows carries the change.
    case V2RayConnectionState::disconnecting:
        break;
    case V2RayConnectionState::error:
        _stopHeartbeat();
        _updateStatus(VpnStatus::error);
        break;
    }
}

// A repeated status is dropped, so listeners hear of changes only. The field is set before the
// listeners are told, so one that reads the status back sees the new value.
void VpnService::_updateStatus(VpnStatus status)
{
    if (status == _status)
        return;
    _status = status;
    _statusController.add(status);
    _log(QStringLiteral("VpnService status updated to: %1").arg(vpnStatusText(status)));
}

// An error recorded by the service wins over the engine's, so a tunnel found unusable after the
// engine had connected still reports its own code.
std::optional<QString> VpnService::lastConnectError() const
{
    if (_lastConnectError)
        return _lastConnectError;
    return _engine.lastConnectError();
}

// ---------------------------------------------------------------- disconnect

QCoro::Task<bool> VpnService::disconnect()
{
    const std::weak_ptr<bool> alive = _alive;
    _log(QStringLiteral("Disconnecting VPN..."));
    // Registered before the wait below, so a connect arriving in the meantime finds this
    // disconnect pending and waits for it.
    Async::Completer<> completer = _activity.beginDisconnect();
    // A short grace period, not a lock: after one pause the teardown goes ahead even if the other
    // operation is still running. That operation notices through its attempt number.
    if (_activity.busy()) {
        _log(QStringLiteral("VpnService: Another operation in progress, waiting briefly..."));
        co_await Async::sleep(_timings.busyDisconnectWait);
        if (alive.expired())
            co_return false;
    }
    _activity.beginOperation();
    bool finished = true;
    try {
        co_await _disconnectSteps();
    } catch (const std::exception& error) {
        if (alive.expired())
            co_return false;
        _log(QStringLiteral("Error during disconnect: %1").arg(errorText(error)));
        // A failed teardown answers false, yet still runs into the release below, so a waiting
        // connect isn't left to its timeout.
        finished = false;
    }
    if (alive.expired())
        co_return finished;
    // Released before the completer fires, so a connect woken by it does not find this
    // disconnect's busy mark.
    _activity.endOperation();
    completer.complete();
    co_return finished;
}

// Takes the connection down in a fixed order: first silence whatever could still report or
// schedule something, then end the tracked connection, the tunnel and the IPv6 protection, and
// last clear the state. Errors from either tunnel are logged and passed over, so the steps after
// it still run.
QCoro::Task<void> VpnService::_disconnectSteps()
{
    const std::weak_ptr<bool> alive = _alive;
    // Comes first, so that a connect finishing during the waits below finds itself out of date and
    // is not kept.
    _activity.supersedeAttempt();
    _cancelEngineSubscription();
    _egressCheck.cancel();
    _tracker.cancelConnectionRecord();
    _stopHeartbeat();

    // The connection is closed with the tracker while _currentServer is still set, as the tracker
    // can ask for it; it is cleared further down.
    if (const std::optional<QString> id = _tracker.connectionId()) {
        _log(QStringLiteral("Tracking disconnection for connection ID: %1").arg(*id));
        co_await _tracker.notifyConnectionEnd();
        if (alive.expired())
            co_return;
    } else {
        _log(QStringLiteral("No connection ID to track disconnection"));
    }

    if (_isUsingV2Ray) {
        _log(QStringLiteral("Disconnecting V2Ray/VLESS connection..."));
        try {
            co_await _engine.disconnect();
        } catch (const std::exception& error) {
            if (alive.expired())
                co_return;
            _log(QStringLiteral("V2Ray disconnect error: %1").arg(errorText(error)));
        }
        if (alive.expired())
            co_return;
    } else {
        try {
            co_await _wintunTunnel.disconnect();
        } catch (const std::exception& error) {
            if (alive.expired())
                co_return;
            _log(QStringLiteral("An error occurred during network restoration: %1").arg(errorText(error)));
        }
        if (alive.expired())
            co_return;
    }
    // The Wintun network can restore IPv6 itself through the shared callbacks, so this runs just
    // when the protection is still active.
    if (_ipv6Protection.isActive()) {
        co_await _restoreIPv6();
        if (alive.expired())
            co_return;
    }
    // Remembered because the flag is cleared before the pause and the closing log line, which both
    // depend on the path that was in use.
    const bool wasEngine = _isUsingV2Ray;
    _isUsingV2Ray = false;
    _serverIp.reset();
    _currentServer.reset();
    _updateStatus(VpnStatus::disconnected);
    if (!wasEngine) {
        co_await Async::sleep(_timings.wintunDisconnectPause);
        if (alive.expired())
            co_return;
    }
    _log(wasEngine ? QStringLiteral("V2Ray disconnection complete.") : QStringLiteral("VPN disconnection process complete."));
}

// ---------------------------------------------------------------- throttling, statistics, addresses

void VpnService::setThrottling(bool enabled, int speedKbps)
{
    Console::print(QStringLiteral("[VpnService] setThrottling called: enabled=%1, speedKbps=%2, _isUsingV2Ray=%3")
                       .arg(flag(enabled))
                       .arg(speedKbps)
                       .arg(flag(_isUsingV2Ray)));
    WintunPacketForwarder& forwarder = _wintunTunnel.forwarder();
    // On the engine path the forwarder is given the rate as well, while the engine gets the
    // throttling itself. The choice follows the flag at the time of the call.
    if (_isUsingV2Ray) {
        forwarder.setThrottleRate(enabled, speedKbps);
        Console::print(QStringLiteral("[VpnService] Applying throttling to V2Ray: %1 at %2 Kbps").arg(flag(enabled)).arg(speedKbps));
        _engine.setThrottling(enabled, speedKbps);
        return;
    }
    Console::print(QStringLiteral("[VpnService] NOT using V2Ray, applying WinTUN throttling"));
    forwarder.setThrottling(enabled, speedKbps);
}

QCoro::Task<ConnectionStats> VpnService::getConnectionStats()
{
    // Figures come from the path in use: the engine's own, or the forwarder's byte counters under
    // "bytesIn" and "bytesOut".
    if (_isUsingV2Ray)
        co_return co_await _engine.getConnectionStats();
    const WintunPacketForwarder& forwarder = _wintunTunnel.forwarder();
    co_return ConnectionStats{{QStringLiteral("bytesIn"), forwarder.bytesIn()}, {QStringLiteral("bytesOut"), forwarder.bytesOut()}};
}

std::optional<QString> VpnService::getVpnIp() const
{
    // A fixed address for both paths, given while the status is connected; otherwise there is no
    // value.
    if (_status == VpnStatus::connected)
        return QStringLiteral("10.8.0.2");
    return std::nullopt;
}

// ---------------------------------------------------------------- tunnel health and the account check

QCoro::Task<void> VpnService::reportTunnelUnusable(QString code, QString detail)
{
    // A report can arrive after the tunnel has already gone down or failed. Acting on it then
    // would overwrite the error and disconnect something else, such as a new connect in progress.
    if (_status != VpnStatus::connected) {
        _log(QStringLiteral("Tunnel-unusable report ignored (%1): status is %2, not connected").arg(code, vpnStatusText(_status)));
        co_return;
    }
    _log(QStringLiteral("Tunnel unusable [%1]: %2 — tearing the connection down rather than reporting it as connected.")
             .arg(code, detail));
    // The code is stored before the status changes, so a listener reacting to "error" can read it
    // through lastConnectError(). The disconnect leaves it in place, and the next connect clears
    // it once it reports "connecting".
    _lastConnectError = code;
    _updateStatus(VpnStatus::error);
    co_await disconnect();
}

QCoro::Task<std::optional<QString>> VpnService::checkUserPermissions(UserService& userService, ApiService& apiService,
                                                                     std::optional<QString> token, bool isPremiumServer)
{
    const UserPermissionCheck::DeviceId deviceId = [this] { return _getDeviceId(); };
    const UserPermissionCheck::Log log = [this](const QString& m) { _log(m); };
    co_return co_await UserPermissionCheck::check(userService, apiService, token, isPremiumServer, deviceId, log);
}

// A supplied deviceId callback takes precedence over the fingerprint. If collecting the
// fingerprint throws, the id is built from the clock: at 1714555800123 ms it is
// "windows-device-1714555800123", so it differs from one failure to the next.
QCoro::Task<QString> VpnService::_getDeviceId()
{
    if (_collaborators.deviceId)
        co_return co_await _collaborators.deviceId();
    try {
        const DeviceFingerprint::DeviceInfo device = co_await DeviceFingerprint::collect();
        co_return device.deviceHash;
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error getting device fingerprint: %1").arg(errorText(error)));
    }
    co_return QStringLiteral("windows-device-") + QString::number(Clock::current().nowMilliseconds());
}

// Looks in three places and takes the first hit: the supplied callback, the preference store, the
// signed-in session. The callback's answer is final even when it is empty, whereas an empty string
// from the other two counts as no token.
std::optional<QString> VpnService::_storedToken() const
{
    if (_collaborators.token)
        return _collaborators.token();
    // The one shared read of the stored token: a protected value and a plain older one alike.
    const std::optional<QString> stored = PreferenceStore::instance().getProtectedString(QStringLiteral("user_token"));
    if (stored && !stored->isEmpty())
        return stored;
    const std::optional<QString>& session = UserService::instance().authToken();
    if (session && !session->isEmpty())
        return session;
    return std::nullopt;
}
