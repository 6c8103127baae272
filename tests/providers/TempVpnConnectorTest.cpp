/*
 * Drives TempVpnConnector, which brings up a tunnel before anyone has logged in, against a real
 * VpnProvider whose services are fakes. One local listener decides which built-in server can be
 * reached: both candidates use its port, and the host alone makes a candidate live or dead. Each
 * test starts with a fresh facade, a signed-out AuthProvider and a new controller, then looks at
 * the returned text, the facade's connect calls and the log lines added since. The listener is
 * opened once for the whole class and has to be up before any server values are built, as they
 * take their port from it.
 */
#include "AuthProviderFixture.h"
#include "providers/servers/LastSelectedServerStore.h"
#include "providers/vpn/TempVpnConnector.h"
#include "providers/vpn/VpnProvider.h"
#include "support/FakeAccountSession.h"
#include "support/FakeAutoLogUpload.h"
#include "support/FakeTrafficMeter.h"
#include "support/FakeTunnelFacade.h"
#include "support/FakeUsageWatcher.h"
#include "support/LoopWaits.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QTcpServer>
#include <QTest>

// The pre-login connector over a controller on a scripted facade. The built-in servers are
// dummy values: two loopback addresses that share one port, of which only 127.0.0.1 listens.
class TempVpnConnectorTest : public QObject
{
    Q_OBJECT

    AuthProviderFixture _fixture;
    // Owned here and lent to _vpn as a raw pointer, so it must outlive the controller. Declaring
    // it before _vpn keeps that order on destruction, and cleanup drops _vpn before init replaces
    // the facade.
    std::unique_ptr<FakeTunnelFacade> _facade;
    FakeAccountSession _account;
    FakeUsageWatcher _usage;
    FakeTrafficMeter _meter;
    FakeAutoLogUpload _upload;
    std::unique_ptr<AuthProvider> _auth;
    std::unique_ptr<VpnProvider> _vpn;
    QTcpServer _listener;
    // TCP connections the listener took since init. It shows whether a probe or ping went out at
    // all, which the facade's calls cannot tell.
    int _accepted = 0;

    static constexpr const char* vlessId = "00000000-0000-4000-8000-000000000000";

    TempVpnConnector::BuiltInServers builtIn(const QString& first, const QString& second) const
    {
        return {.firstHost = first,
                .firstSni = "first.sni.invalid",
                .secondHost = second,
                .secondSni = "second.sni.invalid",
                .vlessId = vlessId,
                .publicKey = QString(43, 'A'),
                .shortId = "0123456789abcdef",
                .port = _listener.serverPort()};
    }

    static TempVpnConnector::Timings quick() { return {.reachTimeout = 1000ms}; }

    // Runs the connector to its end and passes on its answer: empty when the tunnel is up,
    // otherwise the text for the user.
    std::optional<QString> connect(const TempVpnConnector::BuiltInServers& servers)
    {
        return runTask(TempVpnConnector::connect(_vpn.get(), servers, quick()));
    }

    // What the start-up log gained since the test began.
    QString newLogLines() const { return AuthProviderFixture::startupLog().mid(_logLength); }
    // Size of the start-up log at the end of the last init step that touches it; newLogLines cuts
    // the log there, so counts such as "one unreachable line" do not include earlier tests.
    qsizetype _logLength = 0;

private slots:
    void initTestCase()
    {
        Console::setEcho(false);
        _fixture.install();
        // A port of our own block: an ephemeral one may be held on 127.0.0.2 or 127.0.0.3 by
        // another test's listener (the fake backend's), which would make those reachable.
        QVERIFY(_listener.listen(QHostAddress::LocalHost, quint16(TestPorts::reservePort())));
        QObject::connect(&_listener, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null. The sockets are children of the server and would pile up until its
            // end without deleteLater.
            while (QTcpSocket* socket = _listener.nextPendingConnection()) {
                ++_accepted;
                socket->deleteLater();
            }
        });
    }
    void init()
    {
        _fixture.reset();
        // Removes the stored choice, so a value found after a connect was written by that connect.
        AuthProviderFixture::prefs().remove(LastSelectedServerStore::key);
        _facade = std::make_unique<FakeTunnelFacade>();
        _accepted = 0;
        _logLength = AuthProviderFixture::startupLog().size();
        _auth = AuthProviderFixture::restored();
        // The connector is meant for the time before login; a session restored as signed in would
        // test another path.
        QVERIFY(!_auth->isAuthenticated());
        VpnProvider::Options options;
        options.timings.connectGap = 10ms;
        options.timings.preLoginConnectTimeout = 2000ms;
        options.timings.tcpPingTimeout = 1000ms;
        _vpn = std::make_unique<VpnProvider>(nullptr,
                                             VpnProviderServices{.facade = _facade.get(),
                                                                 .account = &_account,
                                                                 .usageWatcher = &_usage,
                                                                 .trafficMeter = &_meter,
                                                                 .logUpload = &_upload},
                                             options);
        _vpn->update(_auth.get(), nullptr);
        // Initialisation completes through the event loop, so the test has to wait for it before
        // it may connect.
        QTRY_VERIFY(_vpn->isInitialized());
    }
    void cleanup()
    {
        // The controller goes while the facade it points to still exists. Events still queued are
        // then run here rather than in the next test.
        _vpn.reset();
        QVERIFY(LoopWaits::postedEventsDelivered());
    }

    void candidatesComeFromTheConfiguration()
    {
        // The unreachable host is put first on purpose: candidates keeps the configured order and
        // does no probing of its own.
        const QList<Server> candidates = TempVpnConnector::candidates(builtIn("127.0.0.2", "127.0.0.1"));
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.at(0).host, QStringLiteral("127.0.0.2"));
        QCOMPARE(candidates.at(0).vlessSni, std::optional<QString>("first.sni.invalid"));
        QCOMPARE(candidates.at(1).vlessSni, std::optional<QString>("second.sni.invalid"));
        // The two candidates differ in host and SNI only; id, name, country, flow and speed limits
        // are the same for both.
        for (const Server& s : candidates) {
            QCOMPARE(s.id, QStringLiteral("50"));
            QCOMPARE(s.name, QStringLiteral("Japan1"));
            QCOMPARE(s.countryCode, QStringLiteral("JP"));
            QVERIFY(s.isVless());
            QCOMPARE(s.vlessFlow, std::optional<QString>("xtls-rprx-vision"));
            QCOMPARE(s.vlessUuid, std::optional<QString>(vlessId));
            QVERIFY(!s.isPremium);
            QCOMPARE(s.defaultSpeedLimit, std::optional<qint64>(20));
            QCOMPARE(s.reducedSpeedLimit, std::optional<qint64>(10));
            QCOMPARE(s.speedLimitThresholdGb, std::optional<qint64>(250));
        }
        // A build without configured servers offers nothing that could be reached.
        for (const Server& s : TempVpnConnector::candidates(TempVpnConnector::BuiltInServers::fromBuildConfig()))
            QVERIFY(!runTask(TempVpnConnector::_reachable(s, 200ms)));
    }

    void onlyTheSecondReachableIsConnected()
    {
        const std::optional<QString> answer = connect(builtIn("127.0.0.2", "127.0.0.1"));
        QCOMPARE(answer, std::nullopt);
        QCOMPARE(_vpn->connection().status(), VpnStatus::connected);
        QCOMPARE(_facade->connectCalls.size(), 1);
        QCOMPARE(_facade->connectCalls.at(0).server.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(_vpn->selectedServer()->host, QStringLiteral("127.0.0.1"));
        QVERIFY(AuthProviderFixture::prefs().getString(LastSelectedServerStore::key).has_value());
        QVERIFY(_vpn->isPreLoginTimerRunning());

        const QString log = newLogLines();
        QCOMPARE(log.count("unreachable"), 1);
        // The log names a server by its position and port, "#1" and the listener's port, and does
        // not print the configured host here.
        QVERIFY(log.contains(QStringLiteral("[TempVPN] Japan1 built-in #1:%1 unreachable").arg(_listener.serverPort())));
        QVERIFY(log.contains("[TempVPN] Connecting to Japan1 (built-in #2)"));
        QVERIFY(log.contains("[TempVPN] ✓ Connected"));
        // The configured values stay out of the log.
        for (const QString& value : {QString(vlessId), QString(43, 'A'), QStringLiteral("0123456789abcdef"),
                                    QStringLiteral("first.sni.invalid"), QStringLiteral("second.sni.invalid")})
            QVERIFY2(!log.contains(value), qPrintable(value));
    }

    void aTunnelAlreadyUpIsLeftAsItIs()
    {
        // Both entries are the live address, so the first is taken and the second entry is not
        // needed.
        QCOMPARE(connect(builtIn("127.0.0.1", "127.0.0.1")), std::nullopt);
        // The client side can be connected before the listener's signal has been handled, so the
        // count is awaited rather than read at once.
        QTRY_COMPARE(_accepted, 2); // the connector's probe and the controller's ping
        const int accepted = _accepted;
        // With the tunnel up, the second call reports success at once: no new connect call on the
        // facade and no new probe on the listener.
        QCOMPARE(connect(builtIn("127.0.0.1", "127.0.0.1")), std::nullopt);
        QCOMPARE(_facade->connectCalls.size(), 1);
        // A probe sent by the second call might still wait in the queue; handling it first gives
        // the count below its meaning.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_accepted, accepted);
    }

    void noneReachableLeavesTheControllerUntouched()
    {
        // Neither address has a listener on this port, so both probes fail and the connector stops
        // before it hands anything to the controller.
        const std::optional<QString> answer = connect(builtIn("127.0.0.2", "127.0.0.3"));
        QCOMPARE(answer, TempVpnConnector::noServerReachableText());
        QVERIFY(_facade->connectCalls.isEmpty());
        QCOMPARE(_vpn->connection().status(), VpnStatus::disconnected);
        QCOMPARE(_vpn->selectedServer(), std::nullopt);
        // The failure travels only in the returned text; the controller keeps no error and no
        // selected server.
        QCOMPARE(_vpn->errorMessage(), std::nullopt);
        const QString log = newLogLines();
        QCOMPARE(log.count("unreachable"), 2);
        QVERIFY(log.contains("[TempVPN] ✗ No pre-login server reachable"));
    }

    void aFailedConnectGivesTheTwoLineText()
    {
        // The server still answers the probe, so this failure comes from the facade's refusal and
        // not from reachability.
        _facade->connectAnswer = false;
        const std::optional<QString> answer = connect(builtIn("127.0.0.1", "127.0.0.2"));
        // The answer holds a Chinese line, a line break and the English line with the controller's
        // own reason. The log line below carries the English reason alone.
        QCOMPARE(answer, QStringLiteral("连接失败，请稍后重试\nConnection failed: UserGroupVpnService.connect returned false."));
        QVERIFY(newLogLines().contains(
            "[TempVPN] ✗ Connect failed: Connection failed: UserGroupVpnService.connect returned false."));
    }
};

QV_REGISTER_TEST(TempVpnConnectorTest)
#include "TempVpnConnectorTest.moc"
