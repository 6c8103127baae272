/*
 * Takes the tunnel through whole connects and disconnects on a simulated Windows host, with a fake
 * resolver, a fake Wintun and a UDP echo as the server. The network is recorded before a case
 * touches it; after a disconnect or a failed connect it has to equal that record, apart from the
 * routes to the service domains. Connecting returns while some commands are still running in the
 * background, so cases wait for these before they disconnect. Cleanup lets the remaining
 * background steps finish before it destroys the tunnel they belong to.
 */
#include "platform/PlatformContext.h"
#include "platform/windows/NetAdapters.h"
#include "services/tunnel/WintunTunnel.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeWintun.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/UdpEchoOrigin.h"

#include <QRegularExpression>
#include <QTest>

class WintunTunnelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Shared with the tunnel, so its calls and open handles can be inspected after the tunnel is
    // gone.
    std::shared_ptr<FakeWintun> _wintun;
    std::unique_ptr<UdpEchoOrigin> _echo;
    std::unique_ptr<WintunTunnel> _tunnel;
    QStringList _lines;
    int _connectingCalls = 0;
    // Taken as the last step of init; the comparisons after a disconnect rest on it.
    SimNetworkSnapshot _before;

    // Their order pairs them with api1 to api3 in init. They are also what is left out of the
    // comparison after a disconnect.
    const QStringList apiAddresses{"203.0.113.21", "203.0.113.22", "203.0.113.23"};

    SimulatedWindows& host() { return _platform->host(); }
    Server server(const QString& host = QStringLiteral("wintun.example")) const
    {
        // Points at the echo's own port, so this works only once init has it listening.
        return Server{.id = "9", .name = "Osaka", .host = host, .port = _echo->port(), .vpnType = QStringLiteral("openvpn")};
    }
    bool connect(const Server& target) { return runTask(_tunnel->connect(target, false, false)); }
    bool logged(const QString& line) const { return _lines.contains(line); }

    // Everything this run changed is gone again, but for the service-domain host routes.
    void verifyNetworkAsBefore()
    {
        // Only the later snapshot is filtered: routes to these addresses outlive a disconnect, and
        // the first snapshot was taken before a connect could add them.
        SimNetworkSnapshot after = host().snapshot();
        after.routes.removeIf([this](const SimRoute& route) { return apiAddresses.contains(route.destination); });
        QVERIFY2(after == _before, qPrintable(after.diff(_before)));
    }
    void waitForBackgroundSetUp()
    {
        // These two commands are not awaited by connect(). In a case that connects once, waiting
        // here keeps them from landing after the network was compared.
        QTRY_VERIFY(host().wasRun("netsh interface ipv4 set interface Quorvia metric=1"));
        QTRY_VERIFY(host().wasRun("ipconfig /flushdns"));
    }

private slots:
    void init()
    {
        _platform = TestPlatform::install();
        // Set on the context the test platform has just installed, and before the tunnel is made.
        PlatformContext::current().serviceDomains = {"https://api1.test", "https://api2.test", "https://api3.test"};
        for (int i = 0; i < 3; ++i)
            _platform->hostNameResolver().answer(QString("api%1.test").arg(i + 1), {apiAddresses.at(i)});
        _platform->hostNameResolver().answer("wintun.example", {"::1", "127.0.0.1"});
        _echo = std::make_unique<UdpEchoOrigin>();
        QVERIFY(_echo->listen());
        _wintun = std::make_shared<FakeWintun>(&host());
        _lines.clear();
        _connectingCalls = 0;
        _tunnel = std::make_unique<WintunTunnel>(_platform->hostPointer(), PlatformContext::current().hostNameResolver,
                                                 [this](const QString& line) { _lines << line; });
        _tunnel->setWintun(_wintun);
        _tunnel->setConnectingCallback([this] { ++_connectingCalls; });
        WintunTunnel::Timings timings;
        // Shorter than the default 500 ms; it matters where a connect finds an earlier one still
        // in place.
        timings.leftoverReleasePause = 10ms;
        timings.address.lookupRetryPause = 20ms;
        _tunnel->setTimings(timings);
        _before = host().snapshot();
    }

    void cleanup()
    {
        // Has to come before the reset, as it asks the tunnel itself and a background step may
        // still be using it.
        QTRY_COMPARE(_tunnel->network().backgroundStepsRunning(), 0);
        _tunnel.reset();
        // Asked after the tunnel is destroyed, so a handle that outlived it would show here.
        QVERIFY(_wintun->isClean());
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void defaults()
    {
        const WintunTunnel::Timings timings;
        QCOMPARE(timings.leftoverReleasePause, 500ms);
        QCOMPARE(timings.serverLookup, 5000ms);
    }

    void connectsForwardsAndPutsTheNetworkBack()
    {
        QVERIFY(connect(server()));
        QCOMPARE(_connectingCalls, 1);
        QCOMPARE(_tunnel->serverIp(), QString("127.0.0.1")); // the first IPv4 answer
        const int index = host().adapter("Quorvia")->index;
        QCOMPARE(host().adapter("Quorvia")->description, "Owl Tunnel");
        QCOMPARE(host().adapter("Quorvia")->ipv4Address, "10.8.0.2");
        QCOMPARE(_wintun->calls(), (QStringList{"createAdapter Quorvia Owl", "startSession 4194304"}));
        // Copied before traffic flows and before the background commands have been waited for, so
        // just the steps of connecting are in it.
        QStringList awaited = host().commandLines();
        // Drops the commands that run in the background, since their place among the others is not
        // fixed. The route prefix matches the three service addresses, which end in 21, 22 and 23.
        awaited.removeIf([](const QString& line) {
            return line.startsWith("netsh interface ip add dns") || line.startsWith("ipconfig")
                || line.startsWith("netsh interface ipv4 set interface") || line.startsWith("route add 203.0.113.2");
        });
        // Lookup, address, route print, adapter identities, two split routes and the primary DNS
        // server. The gateway is read before the routes change. The split routes each cover half
        // of IPv4 and are more specific than the default route, so that one can stay in place.
        QCOMPARE(awaited.size(), 7);
        QVERIFY(awaited.at(0).contains("$a = Get-NetAdapter -Name 'Quorvia'"));
        QVERIFY(awaited.at(1).contains(QString("New-NetIPAddress -InterfaceIndex %1 -IPAddress '10.8.0.2' -PrefixLength 24").arg(index)));
        // The server is on loopback here, which never leaves through the gateway: no host route.
        QCOMPARE(awaited.mid(2), (QStringList{"route print 0.0.0.0",
                                              "powershell -NoProfile -NonInteractive -Command \"" + NetAdapters::identitiesScript() + "\"",
                                              QString("route add 0.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1 IF %1").arg(index),
                                              QString("route add 128.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1 IF %1").arg(index),
                                              "netsh interface ip set dns name=Quorvia static 8.8.8.8"}));
        QVERIFY(logged("SUCCESS: VPN connection established"));

        const QByteArray packet = QByteArray::fromHex("4500001c000040004011b7d50a080002c0a80101");
        _wintun->injectOutbound(packet);
        // The echo returns the packet unchanged, so one comparison covers both directions; the
        // echo's own list then shows what it was sent.
        QTRY_COMPARE(_wintun->delivered(), QList<QByteArray>{packet});
        QCOMPARE(_echo->received(), QList<QByteArray>{packet});
        QCOMPARE(_tunnel->forwarder().bytesOut(), packet.size());
        QCOMPARE(_tunnel->forwarder().bytesIn(), packet.size());
        for (const QString& address : apiAddresses)
            QTRY_VERIFY(host().hasRoute(address, "255.255.255.255", "192.168.1.1"));
        waitForBackgroundSetUp();

        runTask(_tunnel->disconnect());
        // Holds as soon as disconnect() has finished; the session and the adapter are not left to
        // the destructor.
        QVERIFY(_wintun->isClean());
        QCOMPARE(_tunnel->serverIp(), std::nullopt);
        verifyNetworkAsBefore();
        QCOMPARE(_tunnel->forwarder().bytesIn(), packet.size()); // kept until the next connect

        QVERIFY(connect(server()));
        // Checked before new traffic, so zero comes from connecting itself and not from the
        // disconnect before it, which kept the figures.
        QCOMPARE(_tunnel->forwarder().bytesIn(), 0);
        QCOMPARE(_tunnel->forwarder().bytesOut(), 0);
        waitForBackgroundSetUp();
        runTask(_tunnel->disconnect());
        verifyNetworkAsBefore();
    }

    void aFailureAtAnyStepLeavesNothingBehind_data()
    {
        // Either a keyword that the test turns into a particular fault, or the start of a host
        // command that is made to fail.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("error");
        QTest::newRow("create") << "create" << false << "Failed to create VPN interface: 5";
        QTest::newRow("session") << "session" << false << "Failed to start VPN session: 1450";
        QTest::newRow("no live adapter") << "lookup" << false << "Failed to configure VPN interface IP";
        QTest::newRow("no address") << "address" << false << "Failed to configure VPN interface IP";
        QTest::newRow("unknown host") << "resolve" << false << "Failed to resolve server address: nowhere.example";
        QTest::newRow("IPv6 only host") << "ipv6" << false << "Failed to resolve server address: v6.example";
        // From here on the connect still succeeds: routes, DNS, metric and flush are steps whose
        // failure does not end the tunnel, so no error is expected.
        QTest::newRow("route print") << "route print" << true << "";
        QTest::newRow("server route") << "route add 127.0.0.1" << true << "";
        QTest::newRow("split routes") << "route add 0.0.0.0" << true << "";
        QTest::newRow("primary DNS") << "netsh interface ip set dns" << true << "";
        QTest::newRow("secondary DNS") << "netsh interface ip add dns" << true << "";
        QTest::newRow("metric") << "netsh interface ipv4 set interface" << true << "";
        QTest::newRow("flush") << "ipconfig /flushdns" << true << "";
    }
    void aFailureAtAnyStepLeavesNothingBehind()
    {
        QFETCH(QString, fault);
        QFETCH(bool, connected);
        QFETCH(QString, error);
        Server target = server();
        // Each keyword picks its own kind of fault. A lookup "fails" by answering a blank line
        // with exit code 0. The address fault matches both the cmdlet and netsh, because with the
        // cmdlet alone failing the fallback would still set the address.
        if (fault == "create")
            _wintun->failCreateAdapter(5);
        else if (fault == "session")
            _wintun->failStartSession(1450);
        else if (fault == "lookup")
            host().addFault("powershell -NoProfile -NonInteractive -Command \"$a = Get-NetAdapter", {.exitCode = 0, .outputText = "\n"});
        else if (fault == "address")
            host().addFault(QRegularExpression("New-NetIPAddress|set address"), {.exitCode = 1, .outputText = "Access is denied."});
        else if (fault == "resolve")
            target = server("nowhere.example");
        else if (fault == "ipv6") {
            // Here the resolver succeeds but has no IPv4 answer, which has to end in the same
            // error as an unknown host.
            _platform->hostNameResolver().answer("v6.example", {"::1"});
            target = server("v6.example");
        } else
            host().addFault(fault, {.exitCode = 1, .outputText = "The requested operation failed."});

        QCOMPARE(connect(target), connected);
        if (connected) {
            // A successful connect is taken down here, whereas a failed one must already have
            // cleaned up before it returned.
            waitForBackgroundSetUp();
            runTask(_tunnel->disconnect());
        } else {
            QCOMPARE(_tunnel->lastError(), error);
            QVERIFY(logged("VpnService: Connection failed with error: " + error));
            QVERIFY(logged("VpnService: Connection failed, initiating cleanup."));
        }
        QVERIFY(_wintun->isClean());
        // The adapter is gone from the host altogether, not just down or without an address.
        QCOMPARE(host().adapter("Quorvia"), nullptr);
        verifyNetworkAsBefore();
    }

    void leftoversOfAnEarlierAttemptGoFirst()
    {
        QVERIFY(connect(server()));
        waitForBackgroundSetUp();
        // No disconnect in between: the second connect finds the first one's session and adapter
        // and has to clear them itself.
        QVERIFY(connect(server()));
        QVERIFY(logged("VpnService: Resources still allocated, forcing cleanup."));
        // The old session ends before its adapter closes, and both before a new adapter takes the
        // same name.
        QCOMPARE(_wintun->calls(), (QStringList{"createAdapter Quorvia Owl", "startSession 4194304", "endSession", "closeAdapter",
                                                "createAdapter Quorvia Owl", "startSession 4194304"}));
        QCOMPARE(_wintun->openAdapters(), 1);
        runTask(_tunnel->disconnect());
        verifyNetworkAsBefore();
    }

    void withoutTheLibraryTheFirstStepFails()
    {
        _tunnel->setWintun(nullptr);
        QVERIFY(!connect(server()));
        // With no library there is no system error to report, so the code is 0, and the connect
        // ends before a host command is run.
        QCOMPARE(_tunnel->lastError(), QString("Failed to create VPN interface: 0"));
        QCOMPARE(host().commandLines(), QStringList()); // nothing set up, nothing to restore
    }
};

QV_REGISTER_TEST(WintunTunnelTest)
#include "WintunTunnelTest.moc"
