// The engine's connect and disconnect end to end on the simulated host with the stand-in
// engines: traffic flows while connected, the statistics count it, and the disconnect gives
// the machine back as it was, apart from the API host routes that stay by design.
#include "base/Console.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/LoopWaits.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/RestoreTestMachine.h"
#include "support/StandInCommand.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <functional>

namespace {
// Both kinds of server get this literal address, so the tests know beforehand which host route a
// TUN connect has to add for the server.
const QString serverAddress = QStringLiteral("203.0.113.10");
// The same list goes to RestoreTestMachine::prepare() and to withoutApiRoutes(). The two must
// agree, or a route that is meant to stay would show up as a difference from the machine's earlier
// state.
const QStringList apiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};

// The accessor is built on the first call, so V2RayService::instance() is not touched during
// static initialization. All the tests share this one accessor, as they share the one engine.
V2RayServiceTestAccess& access()
{
    static V2RayServiceTestAccess access(V2RayService::instance());
    return access;
}

V2RayService& engine()
{
    return V2RayService::instance();
}

// Any kind other than "hysteria2" gives the VLESS server, so a misspelt kind in a data row would
// quietly test VLESS. Each call returns a server of its own, which a test may change, for example
// by dropping its id or replacing its password.
Server serverOf(const QString& kind)
{
    Server server = kind == QLatin1String("hysteria2") ? TestServers::hysteria2() : TestServers::vless();
    server.host = serverAddress;
    return server;
}

// The flag and the speed are set independently. The test of the queued throttle connects with
// throttled = true and kbps = 0, so the 2000 Kbps it then looks for can come only from the pending
// value.
ConnectionEngine::ConnectOptions optionsOf(const QString& routingMode, bool throttled, int kbps = 0)
{
    ConnectionEngine::ConnectOptions options;
    options.routingMode = routingMode;
    options.userThrottled = throttled;
    options.userSpeedKbps = kbps;
    return options;
}

// Starts from the shared short connect timings and shortens the monitors and the restart pause
// too. The result is a copy: a test changes the one or two bounds it is about and hands it to
// setTimings(), and cleanup() puts the plain short set back.
V2RayService::Timings shortEngineTimings()
{
    V2RayService::Timings t = V2RayService::TestAccess::shortConnectTimings();
    t.healthInterval = t.trafficInterval = 50ms;
    t.healthExitProbe = 50ms;
    t.rxStallInterval = 40ms;
    t.restartPause = 20ms;
    return t;
}

// Blocks for up to a second without running the event loop. This still works for a listener living
// in this thread, because the system completes the TCP handshake from the listen backlog. A
// refused connection and a timeout both give false.
bool listens(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    return socket.waitForConnected(1000);
}

// Another program's loopback listeners, opened now or as soon as the engine logs a line (the
// ports read then, when the engine has chosen its set).
class ForeignListeners
{
public:
    ForeignListeners() = default;
    // The console sink captures this, so a copy would share the sink id while the sink went on
    // writing to the first object, and both destructors would remove it.
    ForeignListeners(const ForeignListeners&) = delete;
    ForeignListeners& operator=(const ForeignListeners&) = delete;
    ~ForeignListeners()
    {
        // The sink must go before the members it writes to. The id stays 0 when holdWhenLogged()
        // was not called, and then there is nothing to remove.
        if (_sinkId)
            Console::removeSink(_sinkId);
    }

    // Keeps the port taken until this object is destroyed. The return value says whether the
    // listen succeeded; the server object is stored either way.
    bool hold(int port)
    {
        auto server = std::make_unique<QTcpServer>();
        const bool listening = server->listen(QHostAddress::LocalHost, quint16(port));
        _servers.push_back(std::move(server));
        return listening;
    }

    // Call it once per object, since only the last sink id is kept for the destructor to remove.
    void holdWhenLogged(const QString& line, std::function<int()> port)
    {
        _sinkId = Console::addSink([this, line, port = std::move(port)](const QString& logged) {
            if (!_fired && logged.contains(line)) {
                // Set before the port is taken, so that a line logged meanwhile, or the same line
                // logged again later, cannot take a second port. It records that the line was
                // seen; the result of hold() is not looked at here.
                _fired = true;
                hold(port());
            }
        });
    }

    bool fired() const { return _fired; }

private:
    std::vector<std::unique_ptr<QTcpServer>> _servers;
    int _sinkId = 0;
    bool _fired = false;
};

// The SOCKS5 upstream tun2socks was told to forward the adapter's traffic to.
int tun2socksUpstream(const SimulatedWindows& host)
{
    // Needs at least one earlier launch of tun2socks, because last() may not be called on an empty
    // list. After several connects it is the newest launch that counts.
    const QStringList args = host.launchesOf("tun2socks.exe").last().launchRequest.args;
    // Takes what follows the last colon of the argument after -proxy, so a value ending in ":1080"
    // gives 1080 whatever scheme and host stand before it.
    return args.at(args.indexOf("-proxy") + 1).section(':', -1).toInt();
}
} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function and each
// of its data rows. The engine is a singleton that lives through all of them, so whatever a test
// changes in it, in the port set or in the environment has to be undone before the next one.
// Results are judged from three sides: the events in _states, the captured console lines, and a
// host snapshot compared with _before.
class V2RayServiceConnectTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // The far end of the traffic. Receiving its body through the adapter's entry or the system
    // proxy shows that the whole chain passes data, and not merely that the processes have
    // started.
    std::unique_ptr<LoopbackHttpOrigin> _origin;
    // The port set as it was before any test. The row where no port can be secured installs other
    // defaults, and cleanup() puts these back.
    LocalPortSet::Ports _portDefaults;
    // The baseline of every restore check, stored with the API routes already taken out. The
    // system proxy failure rows replace it for their own duration, because they alter the registry
    // before they connect.
    SimNetworkSnapshot _before;
    // Filled by the one listener added in initTestCase(). Events can arrive after the call that
    // caused them has returned, so the tests wait for the list to fill before they compare it.
    // Clearing it starts a new count.
    QList<V2RayConnectionState> _states;

    SimulatedWindows& host() { return _platform->host(); }

    // Works on its own copy of the snapshot. Both sides of a comparison have to pass through here;
    // a filtered one against an unfiltered one would differ by the API routes alone.
    SimNetworkSnapshot withoutApiRoutes(SimNetworkSnapshot snapshot) const
    {
        snapshot.routes.removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        return snapshot;
    }

    QStringList runningEngines() const { return EngineStandIns::running(_platform->host()); }

    // The engine folder's files that hold the server's VLESS id or Hysteria 2 password.
    static QStringList filesWithTheSecretOf(const Server& server)
    {
        // Each protocol has its own credential field. A server without the credential, as in the
        // row with no Xray configuration, gives an empty list without any search.
        const QString secret = server.isHysteria2() ? server.hysteria2Password.value_or(QString())
                                                    : server.vlessUuid.value_or(QString());
        return secret.isEmpty() ? QStringList() : EngineTestAssets::filesHolding(access()._processes.binDir(), secret);
    }

    // Routes, registry, NRPT rules, processes and the loopback services as before the connect.
    void verifyMachineAsBefore()
    {
        // The network state is compared once, with no waiting: it has to be back by the time the
        // disconnect or the failed connect returns. The engine processes may need some more passes
        // of the event loop to end, hence the retry for them alone.
        const SimNetworkSnapshot now = withoutApiRoutes(host().snapshot());
        QVERIFY2(now == _before, qPrintable(now.diff(_before)));
        QTRY_COMPARE(runningEngines(), QStringList());
        QVERIFY(!RateLimitingProxy::instance().isRunning());
        QVERIFY(!HttpToSocksProxy::instance().isRunning());
    }

    // The bounds belong to different owners: the engine, its routing steps and the cleanup before
    // a connect. It runs at the start and again after every test, since many tests replace the
    // engine's set with one of their own.
    void setShortTimings()
    {
        engine().setTimings(shortEngineTimings());
        access().shortenRoutingStepBounds(300ms);
        PreConnectCleanup::Timings cleanup;
        cleanup.portSettlePause = cleanup.cleanupSettlePause = 5ms;
        access()._preConnectCleanup.setTimings(cleanup);
    }

    // Runs the coroutine from ordinary test code. The 60000 ms is an outer limit far above the
    // short timings, so a test about a particular bound sees that bound expire and not this one.
    bool connectTo(const Server& server, const ConnectionEngine::ConnectOptions& options)
    {
        return runTask(engine().connect(server, options), 60000);
    }

    bool disconnect() { return runTask(engine().disconnect(), 60000); }

    // The running tun2socks stand-in's loopback entry; 0 when it has none.
    quint16 tunEntry()
    {
        // There is no tun2socks process in proxy-only mode or before a connect, so the pointer is
        // tested before its pid is read. Callers check for 0 before they probe.
        if (!access()._processes.tun2socks())
            return 0;
        return EngineStandIns::tun2socksEntry(host(), access()._processes.tun2socks()->pid());
    }

    bool stallReceiveSide(qint64 pid)
    {
        const std::optional<StandInState> state = EngineStandIns::publishedState(host(), pid);
        return state && runTask(StandInCommand::send(state->controlPort, "stall-receive")) == "ok";
    }

    // The states emitted so far, once every event added before has been delivered.
    QList<V2RayConnectionState> deliveredStates()
    {
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return _states;
    }

private slots:
    void initTestCase()
    {
        // Comes first, because host() dereferences _platform and everything below works on the
        // simulated machine.
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, apiAddresses);
        _portDefaults = LocalPortSet::current().defaults();
        LocalPortSet::Timings ports;
        ports.retryPause = 20ms;
        LocalPortSet::current().setTimings(ports);
        setShortTimings();
        _origin = std::make_unique<LoopbackHttpOrigin>("origin page\n");
        QVERIFY(_origin->listen());
        // What a program sends into the adapter goes to the origin.
        qputenv("QUORVIA_STANDIN_TUN2SOCKS_DESTINATION", "127.0.0.1:" + QByteArray::number(_origin->port()));
        // One subscription serves the whole run. It appends in the order of delivery, which lets
        // the tests compare complete sequences.
        engine().stateStream().listen([this](const V2RayConnectionState& state) { _states << state; });
        // Taken last, once prepare() has set the machine up and before any connect has changed it.
        _before = withoutApiRoutes(host().snapshot());
    }

    void init()
    {
        // The previous test's last events are delivered before this one starts counting.
        QVERIFY(LoopWaits::postedEventsDelivered());
        _states.clear();
        // Without this the reconnect cooldown started by the previous test's disconnect would
        // still apply to this test's first connect.
        access()._lastDisconnectTime.reset();
    }

    void cleanup()
    {
        // Faults go first: one left armed by the test could break the disconnect below and leave
        // the machine altered for the tests that follow.
        host().clearFaults();
        // Environment variables belong to the whole process, so a mode left set here would change
        // the engines started by every later test.
        for (const char* name : {"QV_PROXY_ONLY", "QV_TUN_MTU", "QV_TUN2SOCKS_TCP_RCVBUF", "QV_TUN2SOCKS_TCP_SNDBUF",
                                 "QV_TUN2SOCKS_TCP_AUTOTUNING", "QUORVIA_STANDIN_XRAY_MODE", "QUORVIA_STANDIN_HYSTERIA_MODE",
                                 "QUORVIA_STANDIN_TUN2SOCKS_MODE"})
            qunsetenv(name);
        // Some tests end while still connected, and a failed check leaves a test early. Any of the
        // three still being there means that there is something to take down.
        if (access()._processes.proxyClient() || access()._processes.tun2socks() || RateLimitingProxy::instance().isRunning())
            disconnect();
        setShortTimings();
        LocalPortSet::current().setDefaults(_portDefaults);
        RateLimitingProxy::instance().setTimings(RateLimitingProxy::Timings());
        (void)access()._throttle.takePending();
        QTRY_COMPARE(runningEngines(), QStringList());
        // Copied before the log is cleared and compared last. A failing QCOMPARE returns at once,
        // so in this order the log is emptied even when the test has run a command the simulated
        // host does not know.
        const QStringList unknown = host().unknownCommands();
        host().clearCommands();
        QCOMPARE(unknown, QStringList());
    }

    void trafficFlowsWhileConnectedAndDisconnectRestores_data()
    {
        // The columns choose the path of the traffic: kind decides which client runs, throttled
        // whether the rate limiting relay stands in front of it, and proxyOnly whether programs
        // come in through the Windows proxy setting instead of the adapter.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("routingMode");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<bool>("proxyOnly");
        QTest::newRow("TUN global, VLESS") << "vless" << "global" << false << false;
        QTest::newRow("TUN global, VLESS, throttled") << "vless" << "global" << true << false;
        QTest::newRow("TUN smart, VLESS") << "vless" << "smart" << false << false;
        QTest::newRow("TUN smart, VLESS, throttled") << "vless" << "smart" << true << false;
        QTest::newRow("TUN smart, Hysteria 2") << "hysteria2" << "smart" << false << false;
        QTest::newRow("TUN smart, Hysteria 2, throttled") << "hysteria2" << "smart" << true << false;
        QTest::newRow("system proxy, VLESS") << "vless" << "global" << false << true;
        QTest::newRow("system proxy, VLESS, throttled") << "vless" << "smart" << true << true;
        QTest::newRow("system proxy, Hysteria 2") << "hysteria2" << "global" << false << true;
    }
    void trafficFlowsWhileConnectedAndDisconnectRestores()
    {
        QFETCH(QString, kind);
        QFETCH(QString, routingMode);
        QFETCH(bool, throttled);
        QFETCH(bool, proxyOnly);
        const bool hysteria = kind == "hysteria2";
        if (proxyOnly)
            qputenv("QV_PROXY_ONLY", "1");
        // Every row passes the speed, but it matters only with throttled set. 50000 Kbps are 50000
        // * 1000 / 8 = 6250000 bytes a second, so the small page passes through the relay without
        // a noticeable delay.
        QVERIFY(connectTo(serverOf(kind), optionsOf(routingMode, throttled, 50000)));
        QTRY_COMPARE(_states, (QList{V2RayConnectionState::connecting, V2RayConnectionState::connected}));
        // Kept while the engine runs: a restart reads it again.
        QCOMPARE(filesWithTheSecretOf(serverOf(kind)), QStringList{hysteria ? "hysteria_client.yaml" : "config.json"});

        QByteArray response;
        if (proxyOnly) {
            // Only unthrottled VLESS lets programs use the client's own HTTP port. Hysteria 2 goes
            // through the relay's HTTP port even without a limit: with hysteria = true and
            // throttled = false the expected port is rateLimitHttpPort().
            const int port = hysteria || throttled ? V2RayService::rateLimitHttpPort() : V2RayService::httpPort();
            QCOMPARE(host().internetSettings().value("ProxyServer").data, QStringLiteral("127.0.0.1:%1").arg(port));
            QCOMPARE(host().internetSettings().value("ProxyEnable").data, QStringLiteral("1"));
            QVERIFY(!host().adapter("Quorvia-tun"));
            response = runTask(ProxyProbe::viaHttpProxy(quint16(port), _origin->port()));
        } else {
            const int upstream = tun2socksUpstream(host());
            QCOMPARE(upstream, throttled ? V2RayService::rateLimitPort() : V2RayService::socksPort());
            // The mask covers half of the IPv4 space. As it is more specific than a default route,
            // it wins over the machine's own one, which can stay in place and needs no restoring.
            QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
            // The server itself must be reached by the physical gateway. Without this host route
            // the client's packets to the server would enter the adapter again and loop.
            QVERIFY(host().hasRoute(serverAddress, "255.255.255.255", "192.168.1.1"));
            const quint16 entry = tunEntry();
            QVERIFY(entry);
            response = runTask(ProxyProbe::direct(entry));
        }
        QCOMPARE(ProxyProbe::okBody(response), _origin->body());
        QCOMPARE(RateLimitingProxy::instance().isRunning(), throttled || (proxyOnly && hysteria));
        // When no relay is expected, neither of its ports may be open. This is checked with real
        // connections, besides the relay's own isRunning().
        if (!throttled && !(proxyOnly && hysteria)) {
            QVERIFY(!listens(V2RayService::rateLimitPort()));
            QVERIFY(!listens(V2RayService::rateLimitHttpPort()));
        }

        const ConnectionStats stats = runTask(engine().getConnectionStats());
        if (hysteria && proxyOnly) {
            QCOMPARE(stats.value("bytesIn"), 0); // no adapter to count on
        } else {
            // A lower bound, because the counters cover everything that passed since the connect
            // and not just this one response.
            QVERIFY2(stats.value("bytesIn") >= response.size(), qPrintable(QString::number(stats.value("bytesIn"))));
            QVERIFY(stats.value("bytesOut") > 0);
        }

        QVERIFY(disconnect());
        // Waits for the count first, so that mid(2) holds the whole second half: two events came
        // from the connect and two have to come from the disconnect.
        QTRY_COMPARE(_states.size(), 4);
        QCOMPARE(_states.mid(2), (QList{V2RayConnectionState::disconnecting, V2RayConnectionState::disconnected}));
        verifyMachineAsBefore();
        QVERIFY(!listens(V2RayService::socksPort()));
        QCOMPARE(filesWithTheSecretOf(serverOf(kind)), QStringList());
    }

    void eachConnectReadsTheTun2socksSettings()
    {
        qputenv("QV_TUN_MTU", "1400");
        qputenv("QV_TUN2SOCKS_TCP_RCVBUF", "32 MB");
        qputenv("QV_TUN2SOCKS_TCP_AUTOTUNING", "0");
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        const QStringList args = host().launchesOf("tun2socks.exe").last().launchRequest.args;
        // Comparing all arguments from -loglevel to the end also catches an unexpected extra one,
        // such as a flag for the autotuning that was set to 0. The 32 MB asked for arrive as 16m,
        // so the value is limited as well as parsed, and the send buffer left unset gets 2m.
        QCOMPARE(args.mid(args.indexOf("-loglevel")),
                 (QStringList{"-loglevel", "info", "-mtu", "1400", "-tcp-rcvbuf", "16m", "-tcp-sndbuf", "2m"}));
        QCOMPARE(host().adapter("Quorvia-tun")->mtu, 1400);
        QVERIFY(disconnect());
    }

    void missingGeoFilesGiveAFullyGlobalConnect()
    {
        const QString assets = _platform->paths().assetsDir();
        EngineTestAssets::populate(assets, 10);
        // The engine folder does have a geoip.dat, but one of 4 bytes. The fallback expected below
        // therefore depends on more than the file being present.
        EngineTestAssets::writeFile(QDir(access()._processes.binDir()).filePath("geoip.dat"), "tiny");
        ConsoleCapture console(false);
        QVERIFY(connectTo(serverOf("vless"), optionsOf("smart", false)));
        // The good files are put back before the checks, because a failing check leaves the
        // function and the later smart mode tests would then run without them.
        EngineTestAssets::populate(assets);
        QVERIFY(console.contains("Falling back to Global Mode"));
        // Three separate traces of smart mode must be missing: the coarse China routes, the
        // installer of the detailed ones, and the geoip rule in the client's configuration. A
        // fallback that left one behind would be a mixture of both modes.
        QVERIFY(!host().wasRun("route add 1.0.0.0"));
        QVERIFY(!access()._chinaRouting.installer());
        QVERIFY(!EngineTestAssets::readFile(access()._processes.configPath()).contains("geoip:cn"));
        QVERIFY(disconnect());
        verifyMachineAsBefore();
    }

    void aConnectRightAfterADisconnectWaitsOutTheCooldown()
    {
        V2RayService::Timings timings = shortEngineTimings();
        timings.reconnectCooldown = 400ms;
        engine().setTimings(timings);
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        QVERIFY(disconnect());
        ConsoleCapture console(false);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        QVERIFY(console.contains("Reconnect cooldown: waiting "));
        // Less than the full 400 ms, because the cooldown counts from the disconnect, which had
        // ended before this clock was started.
        QVERIFY(clock.elapsed() >= 300);
        // A connect while connected runs a full disconnect first, with its events.
        QTRY_COMPARE(_states.count(V2RayConnectionState::connected), 2);
        // Starts a new count, so that the four events below belong to the third connect alone,
        // made while the second connection is up.
        _states.clear();
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        QTRY_COMPARE(_states.size(), 4);
        QList<QString> names;
        for (V2RayConnectionState state : _states)
            names << toText(state);
        QCOMPARE(names, (QList<QString>{"V2RayConnectionState.disconnecting", "V2RayConnectionState.disconnected",
                                        "V2RayConnectionState.connecting", "V2RayConnectionState.connected"}));
    }

    void theEngineOutputNeverShowsTheCredentials()
    {
        qputenv("QUORVIA_STANDIN_HYSTERIA_MODE", "fail");
        Server server = serverOf("hysteria2");
        server.hysteria2Password = "initialize"; // a word the stand-in's error line holds
        ConsoleCapture console(false);
        QVERIFY(!connectTo(server, optionsOf("global", false)));
        QVERIFY(console.contains("[XRAY ERROR] FATAL\tfailed to <redacted> client"));
        QVERIFY(!console.contains("initialize"));
    }

    void connectFailures_data()
    {
        // fault is the key that connectFailures() tests to arrange the failure, reason a piece of
        // text the console must show, and code the expected lastConnectError(), where an empty
        // string stands for no code at all.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("code");
        QTest::newRow("no Xray configuration") << "vless" << "no-config" << "Failed to generate Xray config" << "";
        // The same refused launch gives a code for Hysteria 2 and none for Xray in the next row.
        // The two tun2socks rows likewise share their reason text but differ in the code.
        QTest::newRow("Hysteria 2 refused by the system") << "hysteria2" << "refuse" << "error connecting to VLESS server" << "antivirus_blocking";
        QTest::newRow("Xray refused by the system") << "vless" << "refuse" << "error connecting to VLESS server" << "";
        QTest::newRow("Xray fails at once") << "vless" << "engine-fail" << "Connect failed:" << "";
        QTest::newRow("Xray never opens its SOCKS port") << "vless" << "engine-stall" << "Xray did not open SOCKS port" << "";
        QTest::newRow("tun2socks fatal") << "vless" << "tun-fail" << "tun2socks failed to start or TUN interface not ready" << "";
        QTest::newRow("tun2socks stuck creating the adapter") << "vless" << "tun-stuck" << "tun2socks failed to start or TUN interface not ready" << "antivirus_blocking";
        QTest::newRow("TUN address cannot be set") << "vless" << "tun-address" << "error connecting to VLESS server" << "";
        QTest::newRow("no port set can be secured") << "vless" << "ports-unsecurable" << "ERROR: no usable local proxy ports available. Aborting connect." << "";
        QTest::newRow("SOCKS port taken just before the start") << "vless" << "socks-taken" << "were taken between allocation and start. Aborting connect." << "";
        QTest::newRow("HTTP port taken just before the Hysteria 2 start") << "hysteria2" << "http-taken" << "were taken between allocation and start. Aborting connect." << "";
        QTest::newRow("relay port taken, throttled") << "vless" << "relay-taken" << "Rate-limiting proxy could not bind 127.0.0.1:" << "";
        // The system proxy is left as the user has it: no switch without its record, none of a
        // value that could not go back.
        QTest::newRow("system proxy, the journal cannot be written") << "vless" << "proxy-journal-blocked"
                                                                    << "System proxy not switched: the restore journal could not be written"
                                                                    << "system_proxy_not_recorded";
        QTest::newRow("system proxy, a bypass list too long to give back") << "vless" << "proxy-long-bypass"
                                                                          << "System proxy not switched: ProxyOverride could not be written back exactly"
                                                                          << "system_proxy_not_restorable";
    }
    // Arranges one failure chosen by the row, connects, and expects the same outcome each time:
    // the events connecting and error, the right reason and code, no engine left, no credential on
    // disk and the machine as it was. A new row needs its fault handled here, or the connect would
    // simply succeed.
    void connectFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(QString, code);
        const QString image = kind == "hysteria2" ? "hysteria.exe" : "xray.exe";
        const QByteArray modeVariable = kind == "hysteria2" ? "QUORVIA_STANDIN_HYSTERIA_MODE" : "QUORVIA_STANDIN_XRAY_MODE";
        Server server = serverOf(kind);
        V2RayService::Timings timings = shortEngineTimings();
        // Bounds the row in which the client starts but does not open its SOCKS port; that row has
        // to wait this long before the connect gives up.
        timings.socksWait = 800ms;
        engine().setTimings(timings);
        if (fault == "no-config")
            server.vlessUuid.reset();
        if (fault == "refuse")
            host().failLaunch(image, {"Access is denied.", true, 1});
        if (fault == "engine-fail")
            qputenv(modeVariable, "fail");
        if (fault == "engine-stall")
            qputenv(modeVariable, "stall");
        if (fault == "tun-fail")
            qputenv("QUORVIA_STANDIN_TUN2SOCKS_MODE", "fail");
        if (fault == "tun-stuck") {
            qputenv("QUORVIA_STANDIN_TUN2SOCKS_MODE", "stall");
            host().addFault("netsh interface show interface", {1, {}, {}, false, false, 0ms, -1, 0});
        }
        if (fault == "tun-address")
            host().addFault("netsh interface ip set address", {1, "The parameter is incorrect.", {}, false, false, 0ms, -1, 0});
        // Lives until the end of the function, so the ports stay taken during the connect and
        // during all the checks after it.
        ForeignListeners foreign;
        if (fault == "ports-unsecurable") {
            // The SOCKS role and every candidate of its relocation span, in a block of our own.
            const int base = TestPorts::reserveBlock();
            LocalPortSet::current().setDefaults({base, base + 1, base + 2, base + 3, base + 4});
            // The end is included, so the last candidate is blocked too. If the span were 40 and
            // the step 10, this would hold base, base + 10, base + 20, base + 30 and base + 40.
            // One port left free would let the engine move there and connect.
            for (int offset = 0; offset <= LocalPortSet::candidateSpan; offset += LocalPortSet::candidateStep)
                QVERIFY(foreign.hold(base + offset));
        }
        // Grabbed after the port check, just before the engine start.
        if (fault == "socks-taken")
            foreign.holdWhenLogged("Step 2: Starting Xray core...", [] { return V2RayService::socksPort(); });
        // The engine logs this line for a Hysteria 2 start as well, although it speaks of Xray.
        if (fault == "http-taken")
            foreign.holdWhenLogged("Step 2: Starting Xray core...", [] { return V2RayService::httpPort(); });
        // This port has to be free during the port check and taken when the relay binds. The line
        // logged while waiting for the client's SOCKS port falls between the two. The short retry
        // pause keeps the relay's repeated bind attempts brief, and cleanup() restores its default
        // timings.
        if (fault == "relay-taken") {
            RateLimitingProxy::Timings relay;
            relay.bindRetryPause = 5ms;
            RateLimitingProxy::instance().setTimings(relay);
            foreign.holdWhenLogged("Waiting for Xray SOCKS proxy on port", [] { return V2RayService::rateLimitPort(); });
        }
        // A copy, because the system proxy rows overwrite _before further down and the guard has
        // to put the common baseline back.
        const SimNetworkSnapshot before = _before;
        const QString journal = RestoreTestMachine::journalPath(*_platform);
        // Kept as an optional, so that a value that did not exist is removed again afterwards
        // instead of being written back as an empty one.
        const std::optional<SimRegistryValue> bypass = host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyOverride");
        QByteArray journalBefore;
        if (QFile file(journal); fault == "proxy-journal-blocked" && file.open(QIODevice::ReadOnly))
            journalBefore = file.readAll();
        // A guard and not plain code at the end, because a failing QVERIFY or QCOMPARE returns
        // from the middle of the function. The registry value and the journal would then stay
        // altered for all later tests.
        const auto restoreMachine = qScopeGuard([&] {
            _before = before;
            if (fault == "proxy-journal-blocked") {
                QDir(journal).removeRecursively();
                if (!journalBefore.isEmpty())
                    EngineTestAssets::writeFile(journal, journalBefore);
            }
            if (bypass)
                host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyOverride", *bypass);
            else
                host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyOverride");
        });
        if (fault.startsWith("proxy-")) {
            qputenv("QV_PROXY_ONLY", "1");
            if (fault == "proxy-journal-blocked") {
                // A folder standing at the journal's path keeps a file from being written there.
                // The old journal has to be removed first, since no folder can be made where a
                // file is. The guard removes the folder and writes the old content back.
                QFile::remove(journal);
                QVERIFY(QDir().mkpath(journal));
            } else {
                host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyOverride", {"REG_SZ", QString(40000, 'a')});
            }
            // Taken again after the row's own registry change. What the failed connect must leave
            // alone is the machine as it is now, with the long bypass list in it.
            _before = withoutApiRoutes(host().snapshot());
        }
        const bool throttled = fault == "relay-taken";
        ConsoleCapture console(false);
        QVERIFY(!connectTo(server, optionsOf("smart", throttled, 8000)));
        QTRY_COMPARE(_states, (QList{V2RayConnectionState::connecting, V2RayConnectionState::error}));
        QVERIFY2(console.contains(reason), qPrintable(reason));
        QCOMPARE(engine().lastConnectError().value_or(QString()), code);
        verifyMachineAsBefore();
        QVERIFY(!access()._processes.proxyClient() && !access()._processes.tun2socks());
        // Makes sure that the port was really grabbed in the "-taken" rows and in no other. If the
        // wording of an awaited log line changed, the listener would not open, and this check
        // points at the cause.
        QCOMPARE(foreign.fired(), fault.endsWith("-taken"));
        QCOMPARE(filesWithTheSecretOf(server), QStringList());
    }

    // The commands and engine starts of one throttled TUN connect, in order.
    int recordedSequenceLength()
    {
        // Emptying the command log lets the commands be counted from zero. The launches are
        // counted as a difference instead, from the size noted on the next line.
        host().clearCommands();
        const qsizetype launchesBefore = host().launches().size();
        // QVERIFY contains a plain return, which a function returning int does not allow, so it
        // sits in a lambda of its own. A failure marks the test as failed but only leaves the
        // lambda; the counting goes on.
        [&] { QVERIFY(connectTo(serverOf("vless"), optionsOf("global", true, 8000))); }();
        const int length = int(host().commands().size() + host().launches().size() - launchesBefore);
        disconnect();
        access()._lastDisconnectTime.reset();
        return length;
    }

    // Repeats the same throttled connect with the fault moved one step further each time. Whether
    // a given connect succeeds is left open, as some steps may fail without ending it; what must
    // hold is that the machine and the processes are back afterwards.
    void aFaultAtEachStepLeavesNothingBehind()
    {
        const int length = recordedSequenceLength();
        QVERIFY(length > 10);
        const QList<SimulatedWindows::RecordedCommand> reference = host().commands();
        for (int k = 0; k < length; ++k) {
            host().clearCommands();
            SimulatedWindows::CommandFault fault;
            fault.exitCode = 1;
            fault.errorText = "injected fault";
            fault.times = 1;
            // Lets k commands pass and fails the next one once: with k = 0 the first command
            // fails, with k = 3 the fourth. As length also counts engine launches, the highest
            // values can reach past the connect's commands and hit the disconnect.
            fault.after = k;
            host().addFault(QRegularExpression(".*"), fault);
            // The engine starts are the steps that no command covers.
            for (const QString& image : EngineStandIns::images)
                if (k % 3 == EngineStandIns::images.indexOf(image))
                    host().failLaunch(image, {"injected start failure", false, 1});
            const bool connected = connectTo(serverOf("vless"), optionsOf("global", true, 8000));
            // Only a successful connect is taken down here. One that failed must have cleaned up
            // by itself, and calling disconnect() would hide it if it had not.
            if (connected)
                disconnect();
            // A fault that was not reached in this round must not be left over for the next.
            host().clearFaults();
            const SimNetworkSnapshot now = withoutApiRoutes(host().snapshot());
            QVERIFY2(now == _before, qPrintable(QStringLiteral("fault at step %1: %2").arg(k).arg(now.diff(_before))));
            QTRY_COMPARE(runningEngines(), QStringList());
            QVERIFY(!RateLimitingProxy::instance().isRunning());
            access()._lastDisconnectTime.reset();
        }
    }

    void aDisconnectDuringConnectStopsIt()
    {
        const int length = recordedSequenceLength();
        // Gives every command a duration, so that control returns to the event loop between the
        // steps and the disconnect can fall into the middle of the connect.
        host().setCommandLatency(2ms);
        for (int k = 0; k < length; ++k) {
            host().clearCommands();
            _states.clear();
            const qsizetype launchesBefore = host().launches().size();
            bool connectDone = false;
            // The flag is a parameter and not a capture, because the lambda object is gone after
            // this statement while the coroutine goes on. Parameters are kept in the coroutine's
            // own frame.
            auto connecting = [](bool& done) -> QCoro::Task<void> {
                co_await V2RayService::instance().connect(serverOf("vless"), optionsOf("global", true, 8000));
                done = true;
            }(connectDone);
            // Waits until at least k steps are recorded. The connect may also finish first, since
            // the number of steps can vary a little, and then the disconnect simply meets a
            // finished connection.
            QTRY_VERIFY(connectDone || host().commands().size() + host().launches().size() - launchesBefore >= k);
            disconnect();
            QTRY_VERIFY(connectDone);
            QTRY_VERIFY(_states.contains(V2RayConnectionState::disconnected));
            // The stream keeps the order of emission: nothing of the connect after the
            // disconnect's first event.
            const QList<V2RayConnectionState> after = _states.mid(_states.indexOf(V2RayConnectionState::disconnecting));
            QVERIFY2(!after.contains(V2RayConnectionState::connected) && !after.contains(V2RayConnectionState::error),
                     qPrintable(QStringLiteral("disconnect at step %1").arg(k)));
            const SimNetworkSnapshot now = withoutApiRoutes(host().snapshot());
            QVERIFY2(now == _before, qPrintable(QStringLiteral("disconnect at step %1: %2").arg(k).arg(now.diff(_before))));
            QTRY_COMPARE(runningEngines(), QStringList());
            QVERIFY(!RateLimitingProxy::instance().isRunning());
            QVERIFY(!HttpToSocksProxy::instance().isRunning());
            access()._lastDisconnectTime.reset();
        }
        host().setCommandLatency(0ms);
    }

    // Smart mode with a Hysteria 2 server and split tunnelling runs every background step:
    // the China DNS routes and rules, the helper, and the detailed China routes.
    ConnectionEngine::ConnectOptions backgroundOptions()
    {
        host().addFile("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
        EngineTestAssets::writeFile(_platform->paths().programDir() + "/split_tunnel_divert.exe", "helper");
        EngineTestAssets::writeFile(_platform->paths().programDir() + "/WinDivert.dll", "dll");
        SplitTunnelHelper::Timings helper;
        helper.livenessWait = 20ms;
        access()._splitTunnelHelper.setTimings(helper);
        // The monitors' own commands stay out of the count of background steps.
        V2RayService::Timings timings = shortEngineTimings();
        // Ten minutes is far longer than the test takes, so no monitor ticks and adds commands of
        // its own to the counted steps.
        timings.healthInterval = timings.trafficInterval = timings.rxStallInterval = 600000ms;
        timings.earlyExitPause = 20ms; // many connects follow
        engine().setTimings(timings);
        ConnectionEngine::ConnectOptions options = optionsOf("smart", false);
        options.splitTunneling = true;
        options.excludedApps = {"com.google.chrome"};
        return options;
    }

    // Both background steps have ended, whichever way.
    static bool backgroundEnded(const ConsoleCapture& console)
    {
        const bool configEnded = console.contains("[BG Config] Background TUN configuration complete")
            || console.contains("[BG Config] Stopped") || console.contains("[BG Config] ERROR in background");
        const bool chinaEnded = console.contains("[ChinaRoutes BG] China IP routing active")
            || console.contains("[ChinaRoutes BG] Stopped") || console.contains("[ChinaRoutes BG] WARNING: Failed")
            || console.contains("[ChinaRoutes BG] Error adding");
        return configEnded && chinaEnded;
    }

    // Commands and launches together. Only the difference between two calls means anything, and
    // only when the command log has not been cleared between them.
    qsizetype stepsRecorded() const { return _platform->host().commands().size() + _platform->host().launches().size(); }

    void aDisconnectRightAfterConnectedStopsTheBackgroundSteps()
    {
        const ConnectionEngine::ConnectOptions options = backgroundOptions();
        qsizetype length = 0;
        {
            ConsoleCapture console(false);
            QVERIFY(connectTo(serverOf("hysteria2"), options));
            const qsizetype atConnected = stepsRecorded();
            QTRY_VERIFY_WITH_TIMEOUT(backgroundEnded(console), 20000);
            QVERIFY(console.contains("[BG Config] Split tunneling active"));
            QVERIFY(console.contains("China DNS (NRPT) rules added"));
            QVERIFY(console.contains("[ChinaRoutes BG] China IP routing active"));
            length = stepsRecorded() - atConnected;
            QVERIFY(disconnect());
            access()._lastDisconnectTime.reset();
        }
        QVERIFY(length > 5);
        // The end is included: with k = length the disconnect comes after the last background step
        // and has to undo everything that was finished.
        for (qsizetype k = 0; k <= length; ++k) {
            host().setCommandLatency(0ms);
            host().clearCommands();
            _states.clear();
            ConsoleCapture console(false);
            // Checked in every pass of the event loop, so the disconnect lands k steps after
            // the connected event, while the background steps are at their k-th await.
            std::optional<qsizetype> connectedAt;
            bool disconnectDone = false;
            QTimer trigger;
            QObject::connect(&trigger, &QTimer::timeout, this, [&] {
                if (!connectedAt && _states.contains(V2RayConnectionState::connected)) {
                    // The count starts at the connected event, and the latency is raised only
                    // then, so the connect itself runs at full speed while the background steps
                    // are stretched.
                    connectedAt = stepsRecorded();
                    host().setCommandLatency(2ms); // the background steps' commands take a while
                }
                // The second condition is needed for high values of k: the background may end
                // after fewer steps than in the reference run, and the disconnect would then not
                // be started at all.
                if (connectedAt && (stepsRecorded() - *connectedAt >= k || backgroundEnded(console))) {
                    // Stopped before the disconnect starts, because the timer would otherwise fire
                    // again on the next pass and start a second one.
                    trigger.stop();
                    [](bool& done) -> QCoro::Task<void> {
                        co_await V2RayService::instance().disconnect();
                        done = true;
                    }(disconnectDone);
                }
            });
            trigger.start(0);
            const QString step = QStringLiteral("disconnect %1 steps after connected").arg(k);
            // The connect has to return true even when the disconnect begins right behind it, as
            // the connected event had already been given. The timer can fire during this call
            // because runTask() keeps the event loop running.
            QVERIFY2(connectTo(serverOf("hysteria2"), options), qPrintable(step + ", connect failed:\n" + console.text()));
            QTRY_VERIFY(disconnectDone);
            // A background step that notices the disconnect late could still add a route or start
            // the helper. The machine is therefore compared only after both steps have ended.
            QTRY_VERIFY_WITH_TIMEOUT(backgroundEnded(console), 20000);
            QVERIFY(LoopWaits::postedEventsDelivered());
            const SimNetworkSnapshot now = withoutApiRoutes(host().snapshot());
            QVERIFY2(now == _before, qPrintable(step + ": " + now.diff(_before)));
            QVERIFY2(!host().isRunning("split_tunnel_divert.exe"), qPrintable(step));
            QVERIFY2(!access()._processes.splitTunnel(), qPrintable(step));
            QTRY_COMPARE(runningEngines(), QStringList());
            access()._lastDisconnectTime.reset();
        }
        host().setCommandLatency(0ms);
    }

    void aKilledEngineGivesErrorAndNothingIsTornDown()
    {
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        access()._processes.proxyClient()->kill();
        QTRY_COMPARE(_states.last(), V2RayConnectionState::error);
        // The loss of the client changes the state and stops the health monitor, but tun2socks and
        // the routes into the adapter stay. Taking them down is left to the disconnect further
        // below.
        QVERIFY(!access()._activity.connected());
        QVERIFY(host().isRunning("tun2socks.exe"));
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
        QVERIFY(!access()._monitors.healthRunning());
        QVERIFY(disconnect());
        verifyMachineAsBefore();
    }

    void aReceiveStallRestartsTheClientOnceThenErrors()
    {
        const qsizetype launchesBefore = host().launchesOf("hysteria.exe").size();
        QVERIFY(connectTo(serverOf("hysteria2"), optionsOf("global", false)));
        const qint64 firstPid = access()._processes.proxyClient()->pid();
        const quint16 entry = tunEntry();
        QVERIFY(entry);
        QCOMPARE(ProxyProbe::okBody(runTask(ProxyProbe::direct(entry))), _origin->body());
        // A program keeps asking through the adapter; what it gets back depends on the client.
        QObject requests;
        // The timer is declared after the object that owns the sockets and so is destroyed first.
        // Sockets that are still open when the test ends are deleted with their parent.
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, &requests, [&requests, entry] {
            auto* socket = new QTcpSocket(&requests);
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket] { socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), entry);
        });
        // The requests must go on during the stall: data still going out while nothing comes back
        // is what sets a stall apart from an idle connection.
        ticks.start(10);
        ConsoleCapture console(false);
        QVERIFY(stallReceiveSide(firstPid));
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("[RX-Stall] Proxy client restarted with PID:"), 10000);
        const qint64 secondPid = access()._processes.proxyClient()->pid();
        QVERIFY(secondPid != firstPid);
        // Two launches, the one of the connect and the one of the restart.
        QCOMPARE(host().launchesOf("hysteria.exe").size() - launchesBefore, 2);
        QVERIFY(!host().launchesOf("hysteria.exe").last().launchRequest.environment.contains("HYSTERIA_LOG_LEVEL"));
        // The stall goes on with the new client.
        QVERIFY(stallReceiveSide(secondPid));
        QTRY_COMPARE_WITH_TIMEOUT(_states.last(), V2RayConnectionState::error, 10000);
        // The stall is noticed a second time, but the number of launches checked next is still 2.
        // The second recovery therefore ends in the error state and not in another restart.
        QVERIFY(console.contains("[RX-Stall] Hysteria 2 stall recovery #2/2"));
        QCOMPARE(host().launchesOf("hysteria.exe").size() - launchesBefore, 2);
        QVERIFY(!access()._monitors.rxStall().isRunning());
        ticks.stop();
        QVERIFY(disconnect());
        verifyMachineAsBefore();
    }

    void aThrottleQueuedBeforeConnectAppliesAfterIt()
    {
        // Nothing is connected yet, so the limit can only be stored. It stays pending until the
        // connect has its relay running and picks it up.
        engine().setThrottling(true, 2000);
        QCOMPARE((access()._throttle.pending() ? access()._throttle.pending()->speedKbps : 0), 2000);
        ConsoleCapture console(false);
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", true, 0)));
        QVERIFY(console.contains("_applyPendingThrottling: Applying pending throttle: enabled=true, speedKbps=2000 (2.0 Mbps)"));
        // 2000 Kbps are 2000 * 1000 / 8 = 250000 bytes a second.
        QVERIFY(console.contains("Speed limit ACTIVE: 2000 Kbps (2.0 Mbps) = 250000 bytes/sec"));
        QVERIFY(!access()._throttle.pending());
        // A speed of 0 means no limit even though the flag is still true. As the connection is up
        // now, the change applies at once instead of being queued.
        engine().setThrottling(true, 0);
        QVERIFY(console.contains("Speed limit removed - unlimited speed"));
    }

    void aThrottleOnADirectConnectionIsNotEnforced()
    {
        // Without throttling tun2socks forwards straight to the client's SOCKS port. A limit set
        // later has no relay to act on, and the relay is not started in the middle of a
        // connection.
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        ConsoleCapture console(false);
        engine().setThrottling(true, 2000);
        QVERIFY(console.contains("Direct connection mode - throttling NOT enforced (speed limit: 2000 Kbps / 2.0 Mbps)"));
        QVERIFY(!RateLimitingProxy::instance().isRunning());
    }

    void aSecondDisconnectIsRefusedWhileTheFirstRuns()
    {
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        QTRY_COMPARE(_states.count(V2RayConnectionState::connected), 1);
        QVERIFY(LoopWaits::postedEventsDelivered());
        _states.clear();
        bool firstDone = false;
        bool firstAnswer = false;
        // The coroutine runs up to its first suspension right here, so the disconnect is already
        // under way when the second call is made. It is not awaited, and its answer is read once
        // firstDone is set.
        auto first = [](bool& done, bool& answer) -> QCoro::Task<void> {
            answer = co_await V2RayService::instance().disconnect();
            done = true;
        }(firstDone, firstAnswer);
        ConsoleCapture console(false);
        QVERIFY(!disconnect());
        QVERIFY(console.contains("Disconnect already in progress, skipping duplicate call"));
        QTRY_VERIFY(firstDone);
        QVERIFY(firstAnswer);
        // Exactly one pair of events: the refused call must not report anything on the stream.
        QTRY_COMPARE(_states, (QList{V2RayConnectionState::disconnecting, V2RayConnectionState::disconnected}));
    }

    void aHangingStepEndsByTheOverallBound()
    {
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        V2RayService::Timings timings = shortEngineTimings();
        timings.cleanupBound = 300ms;
        engine().setTimings(timings);
        RoutingRestore::Timings restore;
        restore.command = TestBounds::allow(1000ms); // each hanging route command waits this long
        access()._routingRestore.setTimings(restore);
        host().addFault("route delete", {std::nullopt, {}, {}, true, false, 0ms, -1, 0});
        ConsoleCapture console(false);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(disconnect());
        // Ending sooner than a single hanging route command can take shows that it was the overall
        // bound that ended the disconnect, and not the limits of the separate commands.
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), restore.command));
        QVERIFY(console.contains("Disconnect cleanup timed out, forcing proxy disable and completing"));
        QVERIFY(!access()._activity.connected());
        // The restore goes on behind the bound and finishes on its own.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("Routing restoration complete"), TestBounds::allowMs(10000));
    }

    void everyStepHangingFiresTheWatchdog()
    {
        QVERIFY(connectTo(serverOf("vless"), optionsOf("global", false)));
        QTRY_COMPARE(_states.count(V2RayConnectionState::connected), 1);
        QVERIFY(LoopWaits::postedEventsDelivered());
        _states.clear();
        V2RayService::Timings timings = shortEngineTimings();
        // The order of the defaults is turned round here: the watchdog's 200 ms lie below the
        // cleanup bound of 1500 ms, so the watchdog fires first. With the default 45000 ms against
        // 35000 ms the bound would come first.
        timings.cleanupBound = 1500ms;
        timings.watchdog = 200ms;
        engine().setTimings(timings);
        RoutingRestore::Timings restore;
        restore.command = 1000ms;
        access()._routingRestore.setTimings(restore);
        host().addFault("route delete", {std::nullopt, {}, {}, true, false, 0ms, -1, 0});
        host().addFault("reg", {std::nullopt, {}, {}, true, false, 0ms, -1, 0});
        // Another program's engines under the same file names: never the watchdog's to end.
        const qint64 foreignXray = host().addProcess("xray.exe");
        const qint64 foreignTun2socks = host().addProcess("tun2socks.exe");
        ConsoleCapture console(false);
        QVERIFY(disconnect());
        QVERIFY(console.contains("WATCHDOG: Disconnect cleanup taking >45s! Force completing..."));
        // disconnected comes twice here, while an ordinary disconnect gives it once, so listeners
        // have to cope with the repeat.
        QTRY_COMPARE(_states, (QList{V2RayConnectionState::disconnecting, V2RayConnectionState::disconnected,
                                     V2RayConnectionState::disconnected}));
        // Ours end; the other program's stay.
        QTRY_COMPARE(host().processesNamed("tun2socks.exe").size(), 1);
        QTRY_COMPARE(host().processesNamed("xray.exe").size(), 1);
        QVERIFY(host().process(foreignXray));
        QVERIFY(host().process(foreignTun2socks));
        // Ending processes by image name would also hit the other program's engines, so no command
        // line may contain that switch.
        for (const QString& line : host().commandLines())
            QVERIFY2(!line.contains("/IM"), qPrintable(line));
        // The simulated adapter lives while any tun2socks.exe runs.
        host().terminate(foreignXray);
        host().terminate(foreignTun2socks);
        // The faults must go before the wait below, because the route can only disappear once the
        // route commands no longer hang.
        host().clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"), 20000);
    }

    void theDefaultBoundsAreTheProductsOwn()
    {
        // The other tests run with shortened bounds and would not notice a changed default, so the
        // built-in values are fixed here. Some of them depend on each other: the cleanup bound of
        // 35000 ms must stay below the watchdog's 45000 ms, and 50 adapter passes of 200 ms make
        // 10 seconds.
        const V2RayService::Timings t;
        QCOMPARE(t.hostResolution, 10000ms);
        QCOMPARE(t.reconnectCooldown, 4000ms);
        QCOMPARE(t.socksWait, 40000ms);
        QCOMPARE(t.relayWait, 10000ms);
        QCOMPARE(t.coarseChinaRoutes, 5000ms);
        QCOMPARE(t.adapterPass, 200ms);
        QCOMPARE(t.adapterPasses, 50);
        QCOMPARE(t.adapterQuery, 500ms);
        QCOMPARE(t.treeKill, 1000ms);
        QCOMPARE(t.relayStop, 1000ms);
        QCOMPARE(t.httpProxyStop, 1000ms);
        QCOMPARE(t.systemProxyStep, 10000ms);
        QCOMPARE(t.chinaRoutesStep, 30000ms);
        QCOMPARE(t.chinaDnsRoutesStep, 10000ms);
        QCOMPARE(t.routingStep, 12000ms);
        QCOMPARE(t.cleanupBound, 35000ms);
        QCOMPARE(t.watchdog, 45000ms);
        QCOMPARE(t.healthInterval, 30000ms);
        QCOMPARE(t.trafficInterval, 10000ms);
        QCOMPARE(t.rxStallInterval, 10000ms);
        QCOMPARE(t.metricsRequest, 1500ms);
        QCOMPARE(t.adapterStatistics, 5000ms);
    }
};

// The class is declared with Q_OBJECT in a source file, so the generated .moc has to be included
// after it; without that include its meta-object code would be missing when linking.
QV_REGISTER_TEST(V2RayServiceConnectTest)
#include "V2RayServiceConnectTest.moc"
