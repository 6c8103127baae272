#include "AuthProviderFixture.h"
#include "base/Console.h"
#include "providers/servers/ServerProvider.h"
#include "providers/vpn/VpnErrorTexts.h"
#include "providers/vpn/VpnProvider.h"
#include "services/account/BandwidthManager.h"
#include "services/account/UsageTracker.h"
#include "services/engine/V2RayService.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/tunnel/ConnectionLevels.h"
#include "services/tunnel/UserGroupVpnService.h"
#include "services/tunnel/VpnService.h"
#include "storage/records/RecordStore.h"
#include "support/EngineStandIns.h"
#include "support/FakeAccountSession.h"
#include "support/FakeAutoLogUpload.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeTrafficMeter.h"
#include "support/FakeUsageWatcher.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTcpServer>
#include <QTest>

namespace {
// The VPN server's address: on loopback, so the controller's TCP ping reaches a listener of
// the test, and apart from the fake backend's 127.0.0.1-3. Those service domains get no bypass
// host route (a loopback address is never routed), so nothing of the tunnel may stay behind.
const QString serverAddress = QStringLiteral("127.0.0.9");
const QString recordPath = FakeBackend::admin("/api/connection/connect");
const QString endPath = FakeBackend::admin("/api/connection/disconnect");
// What the public-address echo answers before the tunnel is up and once traffic leaves by it.
const QByteArray homeAddress = "198.51.100.7";
const QByteArray exitAddress = "203.0.113.77";
} // namespace

// The VPN controller over the real tunnel facade, tunnel service and connection engine, on
// the simulated host with the stand-in engines and the fake backend: a VLESS server from the
// backend's list is connected, a page crosses the tunnel, the statistics reach the traffic
// meter and the account, and the disconnect gives the machine back as it was; a tunnel that
// traffic bypasses is ended, with the text that says why.
class VpnProviderEndToEndTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;
    std::unique_ptr<RecordStore> _store;
    std::unique_ptr<QTcpServer> _serverPort;
    std::unique_ptr<LoopbackHttpOrigin> _origin;
    std::unique_ptr<LoopbackHttpOrigin> _addressEcho;
    std::unique_ptr<VpnService> _tunnel;
    std::unique_ptr<UserGroupVpnService> _facade;
    std::unique_ptr<FakeAccountSession> _account;
    std::unique_ptr<FakeUsageWatcher> _usage;
    std::unique_ptr<FakeTrafficMeter> _meter;
    std::unique_ptr<FakeAutoLogUpload> _upload;
    SimNetworkSnapshot _before;
    // Whether traffic leaves by the tunnel once it is up, as the address echo sees it.
    bool _tunnelCarriesTraffic = true;

    SimulatedWindows& host() { return _fixture.platformHost(); }

    Server vlessServer() const
    {
        Server server{.id = "e2e-1",
                      .name = "Tokyo 1",
                      .countryCode = "JP",
                      .country = "Japan",
                      .host = serverAddress,
                      .port = int(_serverPort->serverPort()),
                      .vpnType = QStringLiteral("vless"),
                      .vlessUuid = "c1f0a3b2-9d8e-4f71-a6b5-3e2d1c0b9a87"};
        server.vlessPublicKey = "public-key";
        return server;
    }

    // The backend's list: the VLESS server and two more, so the list asks no retry.
    void serveServerList()
    {
        Server second = vlessServer();
        second.id = "e2e-2";
        second.name = "Osaka";
        second.port = int(TestPorts::reservePort()); // nothing listens there
        Server hysteria = vlessServer();
        hysteria.id = "e2e-3";
        hysteria.name = "Seoul";
        hysteria.vpnType = "hysteria2";
        hysteria.vlessUuid.reset();
        hysteria.hysteria2Password = "hy2-pass";
        Json list = Json::array();
        for (const Server& s : {vlessServer(), second, hysteria})
            list.push_back(s.toJson());
        _fixture.backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json(Json{{"data", list}}));
    }

    std::unique_ptr<ServerProvider> serverList(AuthProvider* auth)
    {
        ServerProvider::Timings timings;
        timings.pingInterval = Millis(3600000);
        timings.pendingInterval = Millis(3600000);
        timings.connectedDelay = Millis(3600000);
        timings.api.requestTimeout = 2000ms;
        auto provider = std::make_unique<ServerProvider>(timings, PreferenceOpeners::standard(), _store.get());
        provider->update(auth);
        if (!runTask(provider->initCompleter().wait(Millis(20000))))
            qFatal("the server list did not start");
        return provider;
    }

    std::unique_ptr<AuthProvider> signedIn()
    {
        // Where a sign-in leaves the session: the session file and the preferences.
        const QString protectedToken = AuthProviderFixture::protect(AuthProviderFixture::token);
        AuthProviderFixture::storeSessionFile(protectedToken);
        AuthProviderFixture::storePreferences(protectedToken);
        auto auth = AuthProviderFixture::restored();
        if (!auth->isAuthenticated())
            qFatal("no session was restored");
        _account->user = std::make_shared<User>(AuthProviderFixture::sampleUser());
        return auth;
    }

    VpnProvider::Options controllerOptions() const
    {
        VpnProvider::Options o;
        o.timings.statsInterval = 100ms;
        o.timings.connectHookDelay = 100ms;
        o.timings.postDisconnectIpDelay = 100ms;
        o.timings.connectedIpDelay = 50ms;
        o.timings.initialIpWatch = 500ms;
        o.timings.warmup = {.firstRoundDelay = 20ms, .requestTimeout = 2000ms, .roundPause = 20ms, .cap = 10000ms};
        o.warmupSites = {QUrl(_fixture.backend->origin(0) + "/generate_204")};
        return o;
    }

    void buildTunnelStack()
    {
        VpnService::Collaborators c;
        c.engine = &V2RayService::instance();
        c.isAdministrator = [] { return true; };
        c.publicIpServices = QStringList{_addressEcho->url()};
        c.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("device-e2e"); };
        VpnService::Timings timings;
        timings.tracking.connectionRecordDelay = 50ms;
        timings.egress.delay = 300ms;
        _tunnel = std::make_unique<VpnService>(c, timings);
        // A real tunnel changes the address the echo sees.
        _tunnel->statusStream().listen([this](const VpnStatus& status) {
            _addressEcho->setBody(status == VpnStatus::connected && _tunnelCarriesTraffic ? exitAddress : homeAddress);
        });
        _facade = std::make_unique<UserGroupVpnService>(*_tunnel, UserService::instance(), UsageTracker::instance(),
                                                        BandwidthManager::instance());
    }

    static Server listedVlessServer(const ServerProvider& list)
    {
        for (const Server& server : list.servers())
            if (server.id == QStringLiteral("e2e-1"))
                return server;
        qFatal("the backend's VLESS server is not in the list");
    }

    // The controller once its start-up ran, showing the address before any tunnel (the one
    // the egress check compares against).
    std::unique_ptr<VpnProvider> startController(ServerProvider& list, AuthProvider& auth,
                                                 VpnProvider::Options options)
    {
        auto vpn = std::make_unique<VpnProvider>(&list,
                                                 VpnProviderServices{.facade = _facade.get(),
                                                                     .account = _account.get(),
                                                                     .usageWatcher = _usage.get(),
                                                                     .trafficMeter = _meter.get(),
                                                                     .logUpload = _upload.get()},
                                                 std::move(options));
        vpn->update(&auth, nullptr);
        if (!QTest::qWaitFor([&] { return vpn->connection().publicIpAddress() == QString(homeAddress); }, 10000))
            qFatal("the controller did not start");
        return vpn;
    }
    std::unique_ptr<VpnProvider> startController(ServerProvider& list, AuthProvider& auth)
    {
        return startController(list, auth, controllerOptions());
    }

    // The tunnel service and its engine at rest again, and the host as before the connect.
    // Between two operations every level of the connect says the same.
    void verifyLevelsAgree(const VpnProvider& vpn)
    {
        const V2RayService& engine = V2RayService::instance();
        const std::optional<QString> violation = ConnectionLevels::violation({
            {"controller", vpn.isBusy(), vpn.connection().status() == VpnStatus::connected},
            {"facade", _facade->isConnecting() || _facade->isDisconnecting(), _facade->isConnected()},
            {"tunnel", _tunnel->isBusy(), _tunnel->status() == VpnStatus::connected},
            {"engine", engine.isBusy(), engine.isConnected()},
        });
        QVERIFY2(!violation, qPrintable(violation.value_or(QString())));
    }

    void verifyMachineAsBefore()
    {
        QTRY_COMPARE_WITH_TIMEOUT(_tunnel->status(), VpnStatus::disconnected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!_facade->hasPendingOperation(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(EngineStandIns::running(host()), QStringList(), 10000);
        QVERIFY(!RateLimitingProxy::instance().isRunning());
        QVERIFY(!HttpToSocksProxy::instance().isRunning());
        // The fake backend's three origins are the service's API hosts, whose routes stay.
        const QStringList apiHosts{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")};
        const SimNetworkSnapshot after = host().snapshot().withoutHostRoutesTo(apiHosts);
        const SimNetworkSnapshot before = _before.withoutHostRoutesTo(apiHosts);
        QVERIFY2(after == before, qPrintable(after.diff(before)));
    }

private slots:
    void initTestCase()
    {
        Console::setEcho(qEnvironmentVariableIsSet("VPN_TEST_ECHO"));
        _fixture.install();
        _store = AuthProviderFixture::installServerStore();
        EngineStandIns::install(_fixture.platform());
        // A system resolver answers an address with itself.
        for (const QString& origin : _fixture.backend->origins())
            _fixture.platform().hostNameResolver().answer(QUrl(origin).host(), {QUrl(origin).host()});

        _serverPort = std::make_unique<QTcpServer>();
        QVERIFY(_serverPort->listen(QHostAddress(serverAddress), 0));
        _origin = std::make_unique<LoopbackHttpOrigin>("a page from the far side of the tunnel\n");
        QVERIFY(_origin->listen());
        // What a program sends into the adapter goes to the origin.
        qputenv("QUORVIA_STANDIN_TUN2SOCKS_DESTINATION", "127.0.0.1:" + QByteArray::number(_origin->port()));
        _addressEcho = std::make_unique<LoopbackHttpOrigin>(homeAddress);
        QVERIFY(_addressEcho->listen());
        UsageTracker::instance().setTimings({.checkInterval = Millis(3600000)});
        BandwidthManager::instance().setTimings({.monitorInterval = Millis(3600000)});
        buildTunnelStack();
        _before = host().snapshot();
    }

    void init()
    {
        _fixture.backend->reset();
        serveServerList();
        _fixture.backend->setAnswer(recordPath, FakeBackend::Answer::json({{"success", true}, {"connection_id", 57}}));
        _fixture.backend->setAnswer(endPath, FakeBackend::Answer::json({{"success", true}}));
        _account = std::make_unique<FakeAccountSession>();
        _usage = std::make_unique<FakeUsageWatcher>();
        _meter = std::make_unique<FakeTrafficMeter>();
        _upload = std::make_unique<FakeAutoLogUpload>();
        _tunnelCarriesTraffic = true;
    }

    void cleanup()
    {
        const QStringList unknown = host().unknownCommands();
        host().clearCommands();
        QCOMPARE(unknown, QStringList());
    }

    void aServerFromTheListCarriesTrafficAndTheDisconnectRestoresTheMachine()
    {
        auto auth = signedIn();
        auto list = serverList(auth.get());
        const Server target = listedVlessServer(*list);
        auto controller = startController(*list, *auth);
        VpnProvider& vpn = *controller;

        runTask(vpn.connect(target), 60000);
        QCOMPARE(vpn.connection().status(), VpnStatus::connected);
        QCOMPARE(vpn.connection().connectedServer()->id, target.id);
        QVERIFY(vpn.errorMessage() == std::nullopt);
        QCOMPARE(_tunnel->status(), VpnStatus::connected);
        verifyLevelsAgree(vpn);
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
        // The server listens on loopback here, which never leaves through the gateway.
        QVERIFY(!host().hasRoute(serverAddress, "255.255.255.255", "192.168.1.1"));
        QTRY_VERIFY_WITH_TIMEOUT(vpn.isWarmedUp(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(vpn.connection().vpnIpAddress().value_or(QString()), QString(exitAddress), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_tunnel->egressVerdict().value_or(QString()), QStringLiteral("verified"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.backend->requestsTo(recordPath).size(), 1, 10000);

        // A program's connection through the adapter, to a loopback origin.
        const quint16 entry = EngineStandIns::tun2socksEntry(host(), host().launchesOf("tun2socks.exe").last().pid);
        QVERIFY(entry);
        const QByteArray response = runTask(ProxyProbe::direct(entry));
        QCOMPARE(ProxyProbe::okBody(response), _origin->body());
        QTRY_VERIFY_WITH_TIMEOUT(_meter->downloaded >= response.size(), 10000);
        QVERIFY(_meter->uploaded > 0);
        QVERIFY(vpn.connection().bytesReceived() >= response.size());
        QCOMPARE(_account->usageIn(), _meter->downloaded);
        QVERIFY(_account->tracking);

        runTask(vpn.disconnect(), 60000);
        QCOMPARE(vpn.connection().status(), VpnStatus::disconnected);
        verifyLevelsAgree(vpn);
        verifyMachineAsBefore();
        QCOMPARE(_fixture.backend->requestsTo(endPath).size(), 1);
        QVERIFY(!_account->tracking);
        QVERIFY(!_meter->running);
        QVERIFY(vpn.errorMessage() == std::nullopt);
    }

    // The tunnel comes up but the public address stays the one from before: the tunnel
    // service ends it rather than show it as connected, and the controller says why.
    void aTunnelThatTrafficBypassesIsEndedWithItsText()
    {
        _tunnelCarriesTraffic = false;
        auto auth = signedIn();
        auto list = serverList(auth.get());
        VpnProvider::Options options = controllerOptions();
        // No reconnect cycle within the test: the drop itself is what is checked.
        options.timings.reconnectAfterDisconnect = options.timings.reconnectAfterError = Millis(3600000);
        auto vpn = startController(*list, *auth, options);

        runTask(vpn->connect(listedVlessServer(*list)), 60000);
        QCOMPARE(vpn->connection().status(), VpnStatus::connected);
        QTRY_COMPARE_WITH_TIMEOUT(_tunnel->egressVerdict().value_or(QString()), QStringLiteral("leaking"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(vpn->connection().status() != VpnStatus::connected, 10000);
        QCOMPARE(vpn->errorMessage().value_or(QString()),
                 VpnErrorTexts::forConnectError(QStringLiteral("tunnel_bypassed"), _facade->conflictingAdapters()));
        verifyMachineAsBefore();
        // The tunnel's status events reach the controller from the loop, after the tunnel is down.
        QTRY_COMPARE_WITH_TIMEOUT(vpn->connection().status(), VpnStatus::disconnected, 10000);
        verifyLevelsAgree(*vpn);
        QVERIFY(!_meter->running);
    }
};

QV_REGISTER_TEST(VpnProviderEndToEndTest)
#include "VpnProviderEndToEndTest.moc"
