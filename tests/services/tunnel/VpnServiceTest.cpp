/*
 * Drives VpnService through both of its tunnel paths: "vless" servers go to a fake connection
 * engine, "openvpn" servers to a fake Wintun library on a simulated Windows host. Loopback HTTP
 * echoes act as public-IP services and a fake backend takes the connection records and heartbeats.
 * Each test gets a new engine, new echoes and a new service with shortened timers, while platform
 * and backend stay for the whole class. Tests hold the fake engine's calls to stop the service in
 * mid-operation, then compare statuses, log lines, requests and host snapshots. Cleanup has to let
 * held work finish before it destroys the objects involved.
 */
#include "base/Async.h"
#include "platform/PlatformContext.h"
#include "services/tunnel/VpnService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/FakeConnectionEngine.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeWintun.h"
#include "support/FakeWintunLoader.h"
#include "support/LoopWaits.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/UdpEchoOrigin.h"
#include "support/backend/FakeBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {
const QString recordPath = FakeBackend::admin("/api/connection/connect");
const QString endPath = FakeBackend::admin("/api/connection/disconnect");
const QString heartbeatPath = FakeBackend::admin("/api/connection/heartbeat");
// What the echoes answer unless a test changes them. An address seen before a connect and again
// after it is what the egress check calls leaking.
const QString preConnectIp = QStringLiteral("198.51.100.7");

// A server for the engine path. The egress rows change the host, and tests with two attempts
// change the id to tell them apart.
Server vlessServer(const QString& id = QStringLiteral("7"), const QString& host = QStringLiteral("203.0.113.7"))
{
    Server server;
    server.id = id;
    server.name = QStringLiteral("Tokyo");
    server.host = host;
    server.vpnType = QStringLiteral("vless");
    return server;
}

// A server for the Wintun path, on which the fake engine gets no connect call. The port is that of
// the UDP echo.
Server wintunServer(quint16 port, const QString& host = QStringLiteral("wintun.example"))
{
    return Server{.id = "9", .name = "Osaka", .host = host, .port = port, .vpnType = QStringLiteral("openvpn")};
}

// Every timer shortened, in the product's proportions where a test compares them.
VpnService::Timings shortTimings()
{
    VpnService::Timings t;
    t.pendingDisconnectWait = 3000ms;
    t.busyConnectWait = 50ms;
    t.busyDisconnectWait = 30ms;
    t.reconnectPause = 10ms;
    t.engineInitializeLimit = 300ms;
    // Less than a second, so the watchdog's log lines report the elapsed time as 0s.
    t.connectWatchdog = 300ms;
    t.progressInterval = 100ms;
    t.tracking.connectionRecordDelay = 100ms;
    // With a first delay of 600 ms and an interval of 1500 ms, the third heartbeat is due about
    // 3600 ms after the tunnel is up.
    t.tracking.firstHeartbeatDelay = 600ms;
    t.tracking.heartbeatInterval = 1500ms;
    t.tracking.backendCallLimit = 5000ms;
    t.egress.delay = 120ms;
    t.publicIp.perService = 1000ms;
    t.publicIp.overall = 2000ms;
    t.wintunDisconnectPause = 10ms;
    t.wintun.leftoverReleasePause = 10ms;
    t.wintun.address.lookupRetryPause = 20ms;
    return t;
}

// Runs a connect in the background and keeps its answer.
struct Pending
{
    // Tells a connect that ended with false from one that is still running, as result is false in
    // both cases.
    bool done = false;
    bool result = false;
};

// Returns while the connect is still running. The coroutine gets everything as parameters rather
// than captures, because the lambda object is gone at the end of the statement while the coroutine
// frame lives on. The service is held by reference only, so it must outlive the attempt; cleanup()
// waits for that.
std::shared_ptr<Pending> startConnect(VpnService& service, Server server, TunnelService::ConnectOptions options = {})
{
    auto pending = std::make_shared<Pending>();
    Async::fireAndForget([](VpnService& s, Server target, TunnelService::ConnectOptions o,
                            std::shared_ptr<Pending> p) -> QCoro::Task<void> {
        // The result is stored before done is set, so a test that sees done reads the final
        // answer.
        p->result = co_await s.connect(target, o);
        p->done = true;
    }(service, std::move(server), std::move(options), pending));
    return pending;
}

// The same pattern as startConnect. The shared Pending stays valid for the coroutine even if a
// failed check makes the test return early.
std::shared_ptr<Pending> startDisconnect(VpnService& service)
{
    auto pending = std::make_shared<Pending>();
    Async::fireAndForget([](VpnService& s, std::shared_ptr<Pending> p) -> QCoro::Task<void> {
        p->result = co_await s.disconnect();
        p->done = true;
    }(service, pending));
    return pending;
}
} // namespace

// Members without a reset in init() or cleanup() carry over from one test to the next, among them
// the platform with its simulated host and asset directory.
class VpnServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Handed to the PlatformContext once and kept for the class; tests change its refusal and the
    // library it gives out.
    std::shared_ptr<FakeWintunLoader> _wintunLoader = std::make_shared<FakeWintunLoader>();
    FakeBackend* _backend = nullptr;
    std::unique_ptr<FakeConnectionEngine> _engine;
    std::unique_ptr<VpnService> _service;
    std::vector<std::unique_ptr<LoopbackHttpOrigin>> _echoes;
    // Read by the service through a callback at the time of use, as is _administrator, so a test
    // can change either after the service was made.
    std::optional<QString> _token;
    bool _administrator = true;
    // Filled by the listener on the status stream. Tests poll it where the status itself may be
    // ahead of the event.
    QList<VpnStatus> _statuses;
    QStringList _serviceDomains;
    std::shared_ptr<FakeWintun> _wintun;
    std::unique_ptr<UdpEchoOrigin> _udpEcho;
    // The host's state just before the Wintun connect, which verifyNetworkAsBefore() compares
    // against.
    SimNetworkSnapshot _networkBefore;

    const QStringList apiAddresses{"203.0.113.21", "203.0.113.22", "203.0.113.23"};

    VpnService& service() { return *_service; }
    SimulatedWindows& host() { return _platform->host(); }

    // A loopback UDP echo as the server, a fake Wintun library (bound by initialize when
    // asked) and service domains of their own, so their host routes can be told apart.
    void prepareWintunPath(bool bindLibrary)
    {
        // Replaces domains that the whole process shares; init() has saved the old ones and
        // cleanup() puts them back.
        PlatformContext::current().serviceDomains = {"https://api1.test", "https://api2.test", "https://api3.test"};
        for (int i = 0; i < 3; ++i)
            _platform->hostNameResolver().answer(QString("api%1.test").arg(i + 1), {apiAddresses.at(i)});
        // The name has an IPv6 address ahead of its IPv4 one, so the connect has to cope with a
        // first answer of the other family.
        _platform->hostNameResolver().answer("wintun.example", {"::1", "127.0.0.1"});
        _token.reset(); // no records: the backend is not at these domains
        _udpEcho = std::make_unique<UdpEchoOrigin>();
        QVERIFY(_udpEcho->listen());
        _wintun = std::make_shared<FakeWintun>(&host());
        // The asset and the fake library must both be in place before initialize() runs. Without
        // this step the service stays uninitialized, which is the "library" fault of the failure
        // test.
        if (bindLibrary) {
            EngineTestAssets::writeFile(QDir(_platform->paths().assetsDir()).filePath("openvpn_bin/wintun.dll"),
                                        QByteArray("bundled wintun"));
            _wintunLoader->wintun = _wintun;
            runTask(service().initialize());
            QVERIFY(service().isInitialized());
        }
        // Taken last, after initialize(), so only what the connect changes can show up as a
        // difference.
        _networkBefore = host().snapshot();
    }

    // Everything the tunnel changed is gone again, but for the service-domain host routes.
    void verifyNetworkAsBefore()
    {
        // These routes are left out on both sides, as they may be present before the connect,
        // after it, or both.
        const auto isApiRoute = [this](const SimRoute& route) { return apiAddresses.contains(route.destination); };
        SimNetworkSnapshot after = host().snapshot();
        SimNetworkSnapshot before = _networkBefore; // an earlier test's routes stay on the host as well
        after.routes.removeIf(isApiRoute);
        before.routes.removeIf(isApiRoute);
        QVERIFY2(after == before, qPrintable(after.diff(before)));
    }

    // Builds the service from the current engine and echoes, so both must exist first. A test that
    // needs other timings calls it again, which replaces the service made by init(). The service
    // gets a plain pointer to the engine and must be destroyed before it.
    void makeService(VpnService::Timings timings = shortTimings())
    {
        VpnService::Collaborators c;
        c.engine = _engine.get();
        c.isAdministrator = [this] { return _administrator; };
        c.token = [this] { return _token; };
        c.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("device-1"); };
        QStringList urls;
        // With the four echoes of init(), the first three get their plain address and the last one
        // the path /ip, so both kinds of URL are covered.
        for (const auto& echo : _echoes)
            urls << echo->url(_echoes.size() > 3 && echo == _echoes.back() ? QStringLiteral("/ip") : QString());
        c.publicIpServices = urls;
        _service = std::make_unique<VpnService>(c, timings);
        _service->statusStream().listen([this](const VpnStatus& s) { _statuses.append(s); });
    }

    // Changes all echoes alike, since whichever answers first decides the lookup.
    void setEchoBody(const QByteArray& body, int status = 200)
    {
        for (const auto& echo : _echoes) {
            echo->setBody(body);
            echo->setStatus(status);
        }
    }

    // Each echo counts for itself; tests compare the sum before and after to see whether another
    // lookup took place.
    int echoRequests() const
    {
        int total = 0;
        for (const auto& echo : _echoes)
            total += echo->requestCount();
        return total;
    }

    int openEchoConnections() const
    {
        int total = 0;
        for (const auto& echo : _echoes)
            total += echo->openConnections();
        return total;
    }

    void connectAndWait(const Server& server = vlessServer())
    {
        // The answer of connect() may come before the engine's connected event has been handled,
        // so the status is polled afterwards.
        const bool connected = runTask(service().connect(server, {}));
        QVERIFY(connected);
        QTRY_COMPARE(service().status(), VpnStatus::connected);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = new FakeBackend(this);
        _backend->installInto(PlatformContext::current());
        PlatformContext::current().wintunLoader = _wintunLoader;
    }

    void init()
    {
        // Must come before the answers below are set and before the test runs, so that neither
        // answers nor requests of an earlier test are left.
        _backend->reset();
        // The id is sent as a number here; the service later reports and sends it as the string
        // "41".
        _backend->setAnswer(recordPath, FakeBackend::Answer::json({{"success", true}, {"connection_id", 41}}));
        _backend->setAnswer(endPath, FakeBackend::Answer::json({{"success", true}}));
        _backend->setAnswer(heartbeatPath, FakeBackend::Answer::json({{"success", true}}));
        // New echoes start with a request count of zero, which the lookup tests rely on.
        _echoes.clear();
        for (int i = 0; i < 4; ++i) {
            _echoes.push_back(std::make_unique<LoopbackHttpOrigin>(preConnectIp.toUtf8()));
            QVERIFY(_echoes.back()->listen());
        }
        _engine = std::make_unique<FakeConnectionEngine>();
        _wintunLoader->refusal.clear();
        _token = QStringLiteral("tok-1");
        _administrator = true;
        _statuses.clear();
        _serviceDomains = PlatformContext::current().serviceDomains;
        // Comes last, as the service takes over the engine pointer and the echo URLs set up above.
        makeService();
    }

    void cleanup()
    {
        // Anything still running finishes before the objects it uses go.
        _engine->holdConnects(false);
        // Held connects end as failed, so none of them brings up a tunnel during the teardown.
        while (_engine->heldConnects() > 0)
            _engine->finishConnect(false);
        _engine->holdDisconnects(false);
        while (_engine->heldDisconnects() > 0)
            _engine->finishDisconnect();
        // Released operations still need the event loop to run to their end. Disconnecting earlier
        // would meet a busy service.
        QTRY_VERIFY(!service().isBusy());
        // Route work may go on in the background after a Wintun connect has answered, and it uses
        // the service and the host.
        QTRY_COMPARE(service().wintunTunnel().network().backgroundStepsRunning(), 0);
        runTask(service().disconnect());
        QVERIFY(LoopWaits::postedEventsDelivered());
        // Service first, then engine, because the service holds a plain pointer to the engine.
        _service.reset();
        _engine.reset();
        // Asked after the service is gone, so whatever its destruction gives back counts too.
        if (_wintun)
            QVERIFY(_wintun->isClean());
        _wintun.reset();
        // The loader outlives the test. With the library still in it, a later test could bind
        // Wintun without having asked for it.
        _wintunLoader->wintun.reset();
        _udpEcho.reset();
        PlatformContext::current().serviceDomains = _serviceDomains;
        // Fails the test that caused it if the simulated host was sent a command it does not know.
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    // The other tests run on shortened timers, so the real values are pinned here; a changed
    // default has to be changed in this list too.
    void defaultTimingsAreTheProductValues()
    {
        const VpnService::Timings t;
        QCOMPARE(t.pendingDisconnectWait, 30000ms);
        QCOMPARE(t.busyConnectWait, 500ms);
        QCOMPARE(t.busyDisconnectWait, 300ms);
        QCOMPARE(t.reconnectPause, 1000ms);
        QCOMPARE(t.engineInitializeLimit, 60000ms);
        QCOMPARE(t.connectWatchdog, 90000ms);
        QCOMPARE(t.tracking.connectionRecordDelay, 20000ms);
        QCOMPARE(t.tracking.firstHeartbeatDelay, 30000ms);
        QCOMPARE(t.tracking.heartbeatInterval, 120000ms);
        QCOMPARE(t.tracking.backendCallLimit, 10000ms);
        QCOMPARE(t.egress.delay, 12000ms);
        QCOMPARE(t.publicIp.perService, 5000ms);
        QCOMPARE(t.publicIp.overall, 6000ms);
    }

    void initializeBindsTheLibraryOnceAndRaisesWhenItCannot()
    {
        const QString asset = QDir(_platform->paths().assetsDir()).filePath("openvpn_bin/wintun.dll");
        // The asset directory is shared by the class, so a copy could already be there. Without
        // the file, initialize() has to throw.
        QFile::remove(asset);
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(service().initialize()));
        QVERIFY(!service().isInitialized());

        EngineTestAssets::writeFile(asset, QByteArray("bundled wintun"));
        // The second way to fail: the file is there, but the loader turns it down, and its reason
        // must appear in the log.
        _wintunLoader->refusal = QStringLiteral("WintunStartSession not found");
        ConsoleCapture console(false);
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(service().initialize()));
        QVERIFY(console.contains("CRITICAL ERROR: Failed to load wintun.dll: WintunStartSession not found"));

        _wintunLoader->refusal.clear();
        // The same service succeeds after two failures, so a failed initialize() must not leave a
        // state that blocks the next one.
        runTask(service().initialize());
        QVERIFY(service().isInitialized());
        QCOMPARE(_wintunLoader->paths.last(), service().wintunPath());
        // The count after the successful load must not grow when initialize() is called again.
        const int loads = int(_wintunLoader->paths.size());
        runTask(service().initialize());
        QVERIFY(console.contains("VpnService already initialized, skipping."));
        QCOMPARE(_wintunLoader->paths.size(), loads);
    }

    void connectReachesConnectedThroughTheEngineEvent()
    {
        // Holding the engine's answer keeps the attempt in connecting long enough to look at the
        // status and at the options passed on.
        _engine->holdConnects();
        TunnelService::ConnectOptions options;
        options.excludedApps = {QStringLiteral("a.exe")};
        options.routingMode = QStringLiteral("global");
        options.userSpeedKbps = 512;
        const auto pending = startConnect(service(), vlessServer(), options);
        QTRY_COMPARE(_engine->heldConnects(), 1);
        QCOMPARE(service().status(), VpnStatus::connecting);
        QCOMPARE(_engine->connectOptions.at(0).routingMode, QStringLiteral("global"));
        QCOMPARE(_engine->connectOptions.at(0).userSpeedKbps, 512);

        _engine->finishConnect(true);
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->result);
        QTRY_COMPARE(service().status(), VpnStatus::connected);
        // Compares the whole list, so a repeated or extra status would fail the test as well.
        QCOMPARE(_statuses, (QList<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
        QCOMPARE(service().getVpnIp(), std::optional<QString>(QStringLiteral("10.8.0.2")));
        QCOMPARE(service().currentServer()->id, QStringLiteral("7"));
    }

    void withoutAdministratorRightsTheConnectFailsWithError()
    {
        _administrator = false;
        QVERIFY(!runTask(service().connect(vlessServer(), {})));
        QCOMPARE(service().status(), VpnStatus::error);
        // The refusal has to come before the engine is asked at all.
        QVERIFY(_engine->connectCalls.isEmpty());
    }

    // The engine's answer is held, so only the 300 ms watchdog can end the attempt. Its connected
    // event comes after the teardown and must not bring the status back.
    void aHungEngineEndsAtTheWatchdogAndALateConnectedIsIgnored()
    {
        _engine->holdConnects();
        ConsoleCapture console(false);
        const auto pending = startConnect(service(), vlessServer());
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, 5000);
        QVERIFY(!pending->result);
        QVERIFY(console.contains("Connect watchdog: V2RayService.connect() exceeded 0s at stage \"v2ray-connect\""));
        QVERIFY(console.contains("VLESS connection failed at stage \"v2ray-connect\" after 0s"));
        // Looked up in the recorded list because error is passed through quickly; the status
        // itself moves on to disconnected.
        QTRY_VERIFY(_statuses.contains(VpnStatus::error));
        // The watchdog's own teardown reports disconnected for the same attempt.
        QTRY_COMPARE(_engine->disconnectCalls, 1);
        QTRY_COMPARE(service().status(), VpnStatus::disconnected);

        _engine->finishConnect(true);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(service().status(), VpnStatus::disconnected);
        QVERIFY(console.contains("Ignoring late V2Ray state V2RayConnectionState.connected"));
    }

    void anEngineInitializeThatHangsFailsTheStage()
    {
        // Initialize never answers here, so the stage's own limit has to end it and the engine
        // must not be asked to connect.
        _engine->hangInitialize = true;
        ConsoleCapture console(false);
        QVERIFY(!runTask(service().connect(vlessServer(), {})));
        QCOMPARE(service().status(), VpnStatus::error);
        QVERIFY(console.contains("at stage \"v2ray-initialize\""));
        QVERIFY(console.contains("asset extraction may be blocked by antivirus"));
        QVERIFY(_engine->connectCalls.isEmpty());
    }

    void staleEventsOfAnOlderAttemptNeverChangeTheStatus()
    {
        connectAndWait();
        QVERIFY(runTask(service().disconnect()));
        QCOMPARE(service().status(), VpnStatus::disconnected);
        ConsoleCapture console(false);
        // Neither a good nor a bad event may have an effect after the disconnect, and the log
        // check below shows they were not even handled.
        _engine->emitState(V2RayConnectionState::connected);
        _engine->emitState(V2RayConnectionState::error);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(service().status(), VpnStatus::disconnected);
        // The subscription of the old attempt is gone with the disconnect.
        QVERIFY(!console.contains("status updated"));
    }

    void aCurrentDisconnectingEventChangesNothing()
    {
        connectAndWait();
        // Waits until connecting and connected have both arrived; otherwise a late one would raise
        // the count taken on the next line.
        QTRY_COMPARE(_statuses.size(), 2);
        const int events = int(_statuses.size());
        _engine->emitState(V2RayConnectionState::disconnecting);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(service().status(), VpnStatus::connected);
        QCOMPARE(_statuses.size(), events);
    }

    void aConnectWaitsForARunningDisconnect()
    {
        connectAndWait();
        _engine->holdDisconnects();
        const auto disconnecting = startDisconnect(service());
        QTRY_COMPARE(_engine->heldDisconnects(), 1);
        const auto connecting = startConnect(service(), vlessServer(QStringLiteral("8")));
        // Lets the 50 ms busy wait pass. The engine has still seen one connect, so the second
        // attempt is waiting for the disconnect under its longer limit and has not given up.
        QVERIFY(LoopWaits::timersDueWithinFired(shortTimings().busyConnectWait));
        QCOMPARE(_engine->connectCalls.size(), 1);

        _engine->finishDisconnect();
        QTRY_VERIFY(disconnecting->done);
        QTRY_VERIFY(connecting->done);
        QVERIFY(connecting->result);
        QCOMPARE(_engine->connectCalls.size(), 2);
        QTRY_COMPARE(service().status(), VpnStatus::connected);
    }

    void aBusyConnectGivesUpWithoutTouchingTheStatus()
    {
        _engine->holdConnects();
        const auto first = startConnect(service(), vlessServer());
        QTRY_COMPARE(_engine->heldConnects(), 1);
        ConsoleCapture console(false);
        // No disconnect is running, only another connect, so this one stops after the short busy
        // wait and answers false.
        QVERIFY(!runTask(service().connect(vlessServer(QStringLiteral("8")), {})));
        // The status still belongs to the first attempt, which goes on undisturbed.
        QCOMPARE(service().status(), VpnStatus::connecting);
        QVERIFY(console.contains("VpnService: Still busy after wait, aborting connection attempt."));
        _engine->finishConnect(true);
        QTRY_VERIFY(first->done);
    }

    void aBusyDisconnectWaitsBrieflyAndProceeds()
    {
        _engine->holdConnects();
        const auto connecting = startConnect(service(), vlessServer());
        QTRY_COMPARE(_engine->heldConnects(), 1);
        ConsoleCapture console(false);
        // Unlike a connect, a disconnect does not give up on a busy service: it waits 30 ms and
        // then goes ahead.
        QVERIFY(runTask(service().disconnect()));
        QVERIFY(console.contains("VpnService: Another operation in progress, waiting briefly..."));
        QCOMPARE(service().status(), VpnStatus::disconnected);
        _engine->finishConnect(true);
        QTRY_VERIFY(connecting->done);
    }

    void aDisconnectThatOvertakesAConnectLeavesNoConnectionBehind()
    {
        _engine->holdConnects();
        const auto connecting = startConnect(service(), vlessServer());
        QTRY_COMPARE(_engine->heldConnects(), 1);
        QVERIFY(runTask(service().disconnect()));
        // The engine reports success only after the disconnect is through. The overtaken attempt
        // must answer false and leave no current server.
        _engine->finishConnect(true);
        QTRY_VERIFY(connecting->done);
        QVERIFY(!connecting->result);
        QVERIFY(!service().currentServer());
        // Waits past the 100 ms record delay, since an empty request list would prove nothing
        // before that.
        QVERIFY(LoopWaits::timersDueWithinFired(shortTimings().tracking.connectionRecordDelay));
        QVERIFY(_backend->requestsTo(recordPath).isEmpty());
        QCOMPARE(service().status(), VpnStatus::disconnected);
    }

    void disconnectEndsDisconnectedEvenWhenTheEngineThrows()
    {
        connectAndWait();
        _engine->disconnectError = QStringLiteral("teardown broke");
        ConsoleCapture console(false);
        QVERIFY(runTask(service().disconnect()));
        QCOMPARE(service().status(), VpnStatus::disconnected);
        QVERIFY(console.contains("V2Ray disconnect error: teardown broke"));
        QVERIFY(!service().isBusy());
        // Cleared so that the disconnect in cleanup() does not run into the same error.
        _engine->disconnectError.reset();
    }

    void aConnectWhileConnectedDisconnectsFirst()
    {
        connectAndWait();
        QVERIFY(runTask(service().connect(vlessServer(QStringLiteral("8")), {})));
        // One disconnect and two connects: the old tunnel went down once, and the new one was
        // started after it on the same engine.
        QCOMPARE(_engine->disconnectCalls, 1);
        QCOMPARE(_engine->connectCalls.size(), 2);
        QTRY_COMPARE(service().status(), VpnStatus::connected);
        QTRY_VERIFY(_statuses.contains(VpnStatus::disconnected));
        QCOMPARE(service().currentServer()->id, QStringLiteral("8"));
    }

    void aWintunServerConnectsForwardsAndPutsTheNetworkBack()
    {
        // Follows a Wintun tunnel from connect over one forwarded packet to disconnect, then
        // compares the host with the snapshot taken before.
        prepareWintunPath(true);
        TunnelService::ConnectOptions options;
        options.ipv6LeakProtection = true;
        QVERIFY(runTask(service().connect(wintunServer(_udpEcho->port()), options)));
        QTRY_COMPARE(_statuses, (QList<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
        QCOMPARE(service().getVpnIp(), std::optional<QString>(QStringLiteral("10.8.0.2")));
        QCOMPARE(service().currentServer()->id, QStringLiteral("9"));
        QVERIFY(!service().isBusy());
        QVERIFY(_engine->connectCalls.isEmpty());
        // The adapter carries the address that getVpnIp() reports.
        QCOMPARE(host().adapter("Quorvia")->ipv4Address, "10.8.0.2");
        QVERIFY(service().ipv6ProtectionActive());

        const QByteArray packet = QByteArray::fromHex("4500001c000040004011b7d50a080002c0a80101");
        // The packet leaves through the tunnel, the UDP echo sends it back and it is delivered to
        // the adapter side, so the same bytes count once in each direction.
        _wintun->injectOutbound(packet);
        QTRY_COMPARE(_wintun->delivered(), QList<QByteArray>{packet});
        QCOMPARE(_udpEcho->received(), QList<QByteArray>{packet});
        const ConnectionStats stats = runTask(service().getConnectionStats());
        QCOMPARE(stats, (ConnectionStats{{"bytesIn", packet.size()}, {"bytesOut", packet.size()}}));

        // 1000 kbit/s are 1000 * 1000 / 8 = 125000 bytes per second. The forwarder's bucket has
        // the same size, one second's worth, and the engine is not told.
        service().setThrottling(true, 1000);
        QVERIFY(_engine->throttleCalls.isEmpty());
        QCOMPARE(service().throttleBytesPerSecond(), 125000);
        QCOMPARE(service().wintunTunnel().forwarder().bucketBytes(), 125000.0);

        // Polled, because these host routes are set in the background and may follow the connect's
        // answer.
        for (const QString& address : apiAddresses)
            QTRY_VERIFY(host().hasRoute(address, "255.255.255.255", "192.168.1.1"));
        // The disconnect starts only when the background steps are done, so none of them can alter
        // the host during the comparison at the end.
        QTRY_COMPARE(service().wintunTunnel().network().backgroundStepsRunning(), 0);
        QVERIFY(runTask(service().disconnect()));
        QCOMPARE(service().status(), VpnStatus::disconnected);
        QTRY_COMPARE(_statuses.last(), VpnStatus::disconnected);
        QVERIFY(_wintun->isClean());
        QCOMPARE(host().adapter("Quorvia"), nullptr);
        QVERIFY(!service().ipv6ProtectionActive());
        verifyNetworkAsBefore();
    }

    void aFailureOnTheWintunPathEndsDisconnectedWithNothingLeft_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("library not loaded") << "library";
        QTest::newRow("session") << "session";
        QTest::newRow("unknown host") << "resolve";
    }
    void aFailureOnTheWintunPathEndsDisconnectedWithNothingLeft()
    {
        QFETCH(QString, fault);
        // Only the "library" fault leaves Wintun unbound; the other two start with a working
        // library and fail later.
        prepareWintunPath(fault != "library");
        Server target = wintunServer(_udpEcho->port());
        // The fault is set after prepareWintunPath(), which creates the fake library it applies
        // to.
        if (fault == "session")
            _wintun->failStartSession(1450);
        else if (fault == "resolve")
            target = wintunServer(_udpEcho->port(), "nowhere.example");

        TunnelService::ConnectOptions options;
        options.ipv6LeakProtection = true;
        QVERIFY(!runTask(service().connect(target, options)));
        // The attempt reports error first and then ends as disconnected, so a caller that reads
        // only the final status sees no error.
        QTRY_COMPARE(_statuses, (QList<VpnStatus>{VpnStatus::connecting, VpnStatus::error, VpnStatus::disconnected}));
        QVERIFY(!service().isBusy());
        QCOMPARE(service().currentServer(), std::nullopt);
        QVERIFY(_engine->connectCalls.isEmpty());
        QVERIFY(_wintun->isClean());
        QCOMPARE(host().adapter("Quorvia"), nullptr);
        QVERIFY(!service().ipv6ProtectionActive());
        verifyNetworkAsBefore();
    }

    void anEngineTunnelGoesDownBeforeAWintunConnect()
    {
        connectAndWait();
        // The engine tunnel is already up when the library is bound, so initialize() has to work
        // on a connected service.
        prepareWintunPath(true);
        QVERIFY(runTask(service().connect(wintunServer(_udpEcho->port()), {})));
        QCOMPARE(_engine->disconnectCalls, 1);
        QCOMPARE(service().status(), VpnStatus::connected);
        // These two keys are the figures of the Wintun path, so the numbers no longer come from
        // the engine.
        QCOMPARE(runTask(service().getConnectionStats()).keys(), (QStringList{"bytesIn", "bytesOut"}));
    }

    void theRecordHeartbeatsAndEndRecordFollowTheTunnel()
    {
        // -1 means the handler did not run. The 0 expected below shows that the end record went
        // out before the engine was told to disconnect, while the tunnel was still up.
        int engineDisconnectsAtEndRecord = -1;
        _backend->setHandler(endPath, [this, &engineDisconnectsAtEndRecord](const FakeBackend::Request&) {
            engineDisconnectsAtEndRecord = _engine->disconnectCalls;
            return FakeBackend::Answer::json({{"success", true}});
        });
        // Started before the connect, so the measured time can only be longer than the wait it is
        // compared with.
        QElapsedTimer clock;
        clock.start();
        connectAndWait();
        QTRY_COMPARE(_backend->requestsTo(recordPath).size(), 1);
        const FakeBackend::Request record = _backend->requestsTo(recordPath).at(0);
        QCOMPARE(record.header("Authorization"), QByteArray("Bearer tok-1"));
        QVERIFY(record.json()["server_id"] == Json("7"));
        QVERIFY(record.json()["device_id"] == Json("device-1"));
        QTRY_COMPARE(service().connectionId(), std::optional<QString>(QStringLiteral("41")));

        // First beat after its own delay, then one per interval (a coarse timer may fire 5 % early).
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(heartbeatPath).size(), 3, 8000);
        // Three beats span two intervals, 2 * 1500 = 3000 ms, less the tolerance for an early
        // timer. Beats sent in quick succession would fall below that.
        QVERIFY(clock.elapsed() >= TestBounds::earliest(2 * shortTimings().tracking.heartbeatInterval));
        QVERIFY(_backend->requestsTo(heartbeatPath).at(2).json()["connection_id"] == Json("41"));
        QVERIFY(_backend->requestsTo(heartbeatPath).at(2).json()["server_id"] == Json("7"));

        QVERIFY(runTask(service().disconnect()));
        QCOMPARE(engineDisconnectsAtEndRecord, 0);
        const auto ends = _backend->requestsTo(endPath);
        // One record for the whole tunnel, with the id the backend gave at its start.
        QCOMPARE(ends.size(), 1);
        QVERIFY(ends.at(0).json()["connection_id"] == Json("41"));
        QVERIFY(!service().connectionId());
    }

    void aRecordWithoutAnIdStillLetsTheHeartbeatGoOut()
    {
        // Success without an id: the heartbeat then leaves the field out instead of sending an
        // empty one, and names the server alone.
        _backend->setAnswer(recordPath, FakeBackend::Answer::json({{"success", true}}));
        connectAndWait();
        QTRY_COMPARE(_backend->requestsTo(recordPath).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(heartbeatPath).size(), 1, 5000);
        const Json beat = _backend->requestsTo(heartbeatPath).at(0).json();
        QVERIFY(!beat.contains("connection_id"));
        QVERIFY(beat["server_id"] == Json("7"));
        QVERIFY(!service().connectionId());
    }

    void withoutATokenNothingIsSent()
    {
        _token.reset();
        ConsoleCapture console(false);
        connectAndWait();
        QTRY_VERIFY(console.contains("No auth token available for connection tracking"));
        // Waits past the 600 ms first heartbeat delay, so a beat sent without a token would have
        // shown.
        QVERIFY(LoopWaits::timersDueWithinFired(shortTimings().tracking.firstHeartbeatDelay));
        QVERIFY(runTask(service().disconnect()));
        // Covers the end record too, as the disconnect has already run.
        QVERIFY(_backend->requests().isEmpty());
        QVERIFY(!console.contains("Heartbeat sent"));
        QVERIFY(!console.contains("Error sending heartbeat"));
    }

    void aQuickDisconnectSendsNoRecordAndRunsNoEgressCheck()
    {
        // This lookup gives the egress check a reference address, so a missing verdict below comes
        // from the quick disconnect and not from a missing reference.
        QCOMPARE(runTask(service().getPublicIp()), preConnectIp);
        // The lookup ends at the first answer; the other services' requests may still be on
        // their way in, and would count as a lookup of the tunnel's.
        QTRY_COMPARE(openEchoConnections(), 0);
        const int lookups = echoRequests();
        // The disconnect follows the connect's answer before the event loop turns again, so no
        // timer of the tunnel can fire in between, however loaded the machine is.
        const auto connectThenDisconnect = [this]() -> QCoro::Task<bool> {
            if (!co_await service().connect(vlessServer(), {}))
                co_return false;
            co_return co_await service().disconnect();
        };
        QVERIFY(runTask(connectThenDisconnect()));
        // Waits for the longer of the two delays, 120 ms against 100 ms, so both timers would have
        // fired had they been left running.
        QVERIFY(LoopWaits::timersDueWithinFired(
            std::max(shortTimings().tracking.connectionRecordDelay, shortTimings().egress.delay)));
        QVERIFY(_backend->requestsTo(recordPath).isEmpty());
        QCOMPARE(echoRequests(), lookups);
        QVERIFY(!service().egressVerdict());
    }

    void theEgressCheck_data()
    {
        QTest::addColumn<bool>("lookupBefore");
        QTest::addColumn<QString>("serverHost");
        QTest::addColumn<QByteArray>("bodyAfter");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("tornDown");

        QTest::newRow("same address: leaking") << true << "203.0.113.7" << preConnectIp.toUtf8() << 200 << "leaking" << true;
        // The body ends in a line break, which must not keep the address from being recognised.
        QTest::newRow("new address: verified") << true << "203.0.113.7" << QByteArray("203.0.113.7\n") << 200 << "verified"
                                               << false;
        QTest::newRow("no echo reachable") << true << "203.0.113.7" << QByteArray("x") << 500 << "inconclusive" << false;
        QTest::newRow("no reference") << false << "203.0.113.7" << preConnectIp.toUtf8() << 200 << "inconclusive" << false;
        // The reference equals the server's own address, so seeing it again could mean a working
        // tunnel or a bypassed one; the check must not decide.
        QTest::newRow("reference is the server") << true << preConnectIp << preConnectIp.toUtf8() << 200 << "inconclusive"
                                                 << false;
    }

    void theEgressCheck()
    {
        QFETCH(bool, lookupBefore);
        QFETCH(QString, serverHost);
        QFETCH(QByteArray, bodyAfter);
        QFETCH(int, statusAfter);
        QFETCH(QString, verdict);
        QFETCH(bool, tornDown);

        // Without this lookup the service has no address from before the connect, which makes the
        // "no reference" row.
        if (lookupBefore)
            QCOMPARE(runTask(service().getPublicIp()), preConnectIp);
        // Must follow the lookup above, or the reference would already be the changed answer.
        setEchoBody(bodyAfter, statusAfter);
        connectAndWait(vlessServer(QStringLiteral("7"), serverHost));
        QTRY_COMPARE_WITH_TIMEOUT(service().egressVerdict(), std::optional<QString>(verdict), 5000);
        if (tornDown) {
            QTRY_COMPARE(service().status(), VpnStatus::disconnected);
            // The status has moved on to disconnected by now, so error is searched for in the
            // recorded list.
            QTRY_VERIFY(_statuses.contains(VpnStatus::error));
            QCOMPARE(service().lastConnectError(), std::optional<QString>(QStringLiteral("tunnel_bypassed")));
        } else {
            QCOMPARE(service().status(), VpnStatus::connected);
        }
    }

    void twoCallersShareOneLookup()
    {
        // Keeps the first lookup open for 100 ms, so the second call arrives while it is still
        // running.
        for (const auto& echo : _echoes)
            echo->setDelay(100ms);
        QString first, second;
        bool firstDone = false;
        Async::fireAndForget([](VpnService& s, QString& out, bool& done) -> QCoro::Task<void> {
            out = co_await s.getPublicIp();
            done = true;
        }(service(), first, firstDone));
        second = runTask(service().getPublicIp());
        // The coroutine writes to this function's local variables through references, so it has to
        // end before they do.
        QTRY_VERIFY(firstDone);
        QCOMPARE(first, preConnectIp);
        QCOMPARE(second, preConnectIp);
        // The first usable answer ends the lookup's other requests, and on a loaded machine one of
        // them may be ended before it reached its echo: no echo is asked twice, and one answered.
        int asked = 0;
        for (const auto& echo : _echoes) {
            QVERIFY(echo->requestCount() <= 1);
            asked += echo->requestCount();
        }
        QVERIFY(asked >= 1);
    }

    void unusableBodiesAnswerUnknownBeforeTheCap()
    {
        VpnService::Timings timings = shortTimings();
        timings.publicIp.overall = TestBounds::allow(timings.publicIp.overall); // beyond every answer
        // Replaces the service before its first use, so the longer cap applies to the lookup
        // below.
        makeService(timings);
        setEchoBody("no address here");
        ConsoleCapture console(false);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runTask(service().getPublicIp()), QStringLiteral("Unknown"));
        // The answer comes once all services have failed; waiting for the cap would be too late.
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), timings.publicIp.overall));
        QVERIFY(console.contains("All IP check services failed"));
        // "Unknown" must not be kept as a reference, or a later egress check would compare against
        // it.
        QVERIFY(!service().preConnectPublicIp());
    }

    void aLookupThatOverlapsAConnectIsNoReference()
    {
        // With 200 ms per answer, the lookup starts before the connect and ends after it.
        for (const auto& echo : _echoes)
            echo->setDelay(200ms);
        QString seen;
        bool done = false;
        Async::fireAndForget([](VpnService& s, QString& out, bool& finished) -> QCoro::Task<void> {
            out = co_await s.getPublicIp();
            finished = true;
        }(service(), seen, done));
        connectAndWait();
        QTRY_VERIFY(done);
        QCOMPARE(seen, preConnectIp);
        // The caller still gets the address, but it is not kept: part of the lookup may have gone
        // through the new tunnel, so it does not prove what the address was before.
        QVERIFY(!service().preConnectPublicIp());
    }

    void aTunnelUnusableReportWhileConnectingChangesNothing()
    {
        _engine->holdConnects();
        const auto connecting = startConnect(service(), vlessServer());
        QTRY_COMPARE(_engine->heldConnects(), 1);
        // A report about an unusable tunnel only has a meaning once there is one. During a connect
        // it must change neither the status nor the stored error.
        runTask(service().reportTunnelUnusable(QStringLiteral("tunnel_no_traffic"), QStringLiteral("probe")));
        QCOMPARE(service().status(), VpnStatus::connecting);
        QVERIFY(!service().lastConnectError());
        _engine->finishConnect(true);
        QTRY_VERIFY(connecting->done);
    }

    void ipv6ProtectionIsAppliedAndRestoredAroundAnEngineTunnel()
    {
        // Taken before the connect, so the last check shows that the disconnect undid all changes
        // to the simulated host, not just the IPv6 ones.
        const SimNetworkSnapshot before = _platform->host().snapshot();
        TunnelService::ConnectOptions options;
        options.ipv6LeakProtection = true;
        QVERIFY(runTask(service().connect(vlessServer(), options)));
        QVERIFY(service().ipv6ProtectionActive());
        // The protection shows on the host as an IPv6 default route on interface 1.
        QVERIFY(_platform->host().ipv6().defaultRouteInterfaces.contains(1));
        QVERIFY(runTask(service().disconnect()));
        QVERIFY(!service().ipv6ProtectionActive());
        QVERIFY2(_platform->host().snapshot() == before, qPrintable(_platform->host().snapshot().diff(before)));
    }

    void throttlingGoesToTheEngineOnTheEnginePath()
    {
        connectAndWait();
        service().setThrottling(true, 1000);
        // The engine gets the rate unchanged in kbit/s, while the service reports bytes: 1000 *
        // 1000 / 8 = 125000.
        QCOMPARE(_engine->throttleCalls, (QList<std::pair<bool, int>>{{true, 1000}}));
        QCOMPARE(service().throttleBytesPerSecond(), 125000);
    }
};

QV_REGISTER_TEST(VpnServiceTest)
#include "VpnServiceTest.moc"
