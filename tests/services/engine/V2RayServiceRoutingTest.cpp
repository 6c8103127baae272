#include "base/Async.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/GeneratedChinaList.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPaths.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QRegularExpression>
#include <QTest>

// The engine's routing steps on the simulated machine, in the order its connect and its
// disconnect run them: what they leave while connected, and that the disconnect's clean-up
// gives back the route table and NRPT rules as they were (apart from the API host routes).
namespace {
const QString serverAddress = QStringLiteral("203.0.113.10");
const QStringList apiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};

V2RayServiceTestAccess& access()
{
    static V2RayServiceTestAccess access(V2RayService::instance());
    return access;
}

Server serverOf(const QString& kind)
{
    Server server = TestServers::vless();
    server.host = serverAddress;
    if (kind == QLatin1String("hysteria2"))
        server.vpnType = "hysteria2";
    return server;
}

struct Road
{
    bool connected = false;
    bool splitRoutesSeen = false; // both half-default routes in the table when connected
};
} // namespace

class V2RayServiceRoutingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    SimNetworkSnapshot _before;
    qint64 _tun2socks = 0;

    SimulatedWindows& host() { return _platform->host(); }

    // What the comparison leaves out: the API host routes, which stay by design.
    SimNetworkSnapshot withoutApiRoutes(SimNetworkSnapshot snapshot) const
    {
        snapshot.routes.removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        return snapshot;
    }

    bool hasSplitRoutes()
    {
        return host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1") && host().hasRoute("128.0.0.0", "128.0.0.0", "10.8.0.1");
    }

    // Connect's routing steps for a TUN-mode connection.
    QCoro::Task<void> connectRoad(QString kind, QString routingMode, Road& road)
    {
        access()._currentServer = serverOf(kind);
        co_await access()._saveOriginalGateway();
        if (const auto leftover = access()._chinaRouting.installer()) {
            co_await Async::withTimeout(leftover->removeChinaRoutes(), 10s);
            access()._chinaRouting.drop();
        }
        if (!access()._chinaDnsBypass.chinaDnsRoutes().isEmpty())
            co_await Async::withTimeout(access()._removeChinaDnsRoutes(), 5s);
        co_await access()._ensureNoChinaBypassRoutes();
        const std::optional<QString> gateway = access()._gateway();
        co_await access()._addServerHostRoute(serverAddress);
        co_await access()._addApiBypassRoutes(*gateway);
        if (routingMode == "smart") {
            co_await access()._getPhysicalInterfaceIp();
            co_await Async::withTimeout(access()._chinaRouting.createFor(*gateway)->addCoarseChinaRoutes(), 5s);
        }
        _tun2socks = host().addProcess("tun2socks.exe");
        try {
            co_await access()._configureTunInterfaceEssential(false);
            co_await access()._configureRouting(serverAddress);
        } catch (const std::exception&) {
            co_return;
        }
        road.connected = true;
        road.splitRoutesSeen = hasSplitRoutes();
        const QStringList noApps;
        co_await access()._configureTunInterfaceBackground(noApps, routingMode, serverAddress, false);
        if (routingMode == "smart" && access()._chinaRouting.installer())
            co_await access()._addChinaRoutesBackground();
    }

    // The disconnect's network steps: tun2socks ends (Windows drops its adapter and routes),
    // then the clean-ups run side by side.
    QCoro::Task<void> disconnectRoad()
    {
        host().terminate(_tun2socks, true);
        std::vector<QCoro::Task<void>> steps;
        steps.push_back(access()._chinaRouting.abortAndRemove());
        if (!access()._chinaDnsBypass.chinaDnsRoutes().isEmpty())
            steps.push_back(access()._removeChinaDnsRoutes());
        if (access()._routingConfigured()) {
            steps.push_back(access()._restoreRouting());
            access()._tunRouting.clearRoutingConfigured();
        }
        co_await Async::whenAll(std::move(steps), 35s);
        access()._currentServer.reset();
    }

    void setShortTimings() { access().shortenRoutingStepBounds(30ms); }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        PlatformContext::current().serviceDomains = {"https://api1.quorvia.test", "https://api2.quorvia.test",
                                                     "https://api3.quorvia.test"};
        for (int i = 0; i < 3; ++i)
            _platform->hostNameResolver().answer(QStringLiteral("api%1.quorvia.test").arg(i + 1), {apiAddresses.at(i)});
        // A short China list keeps the road short; the coarse blocks are 47 whatever it holds.
        EngineTestAssets::writeFile(_platform->paths().assetsDir() + "/data/chnroute.txt",
                                    "1.0.1.0/24\n36.96.0.0/12\n123.0.0.0/8\n223.255.252.0/23\n");
        setShortTimings();
        _before = host().snapshot();
    }

    void cleanup()
    {
        QCOMPARE(host().unknownCommands(), QStringList());
        host().clearFaults();
        QCOMPARE(QDir(_platform->paths().temporaryDir()).entryList(QDir::Files), QStringList());
    }

    void roads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("routingMode");
        QTest::newRow("global, VLESS") << "vless" << "global";
        QTest::newRow("smart, VLESS") << "vless" << "smart";
        QTest::newRow("smart, Hysteria 2") << "hysteria2" << "smart";
    }
    void roads()
    {
        QFETCH(QString, kind);
        QFETCH(QString, routingMode);
        const bool smart = routingMode == "smart";
        Road road;
        runTask(connectRoad(kind, routingMode, road));
        QVERIFY(road.connected && road.splitRoutesSeen);
        QVERIFY(host().hasRoute(serverAddress, "255.255.255.255", "192.168.1.1"));
        for (const QString& api : apiAddresses)
            QVERIFY(host().hasRoute(api, "255.255.255.255", "192.168.1.1"));
        QCOMPARE(host().hasRoute("223.5.5.5", "255.255.255.255", "192.168.1.1"), smart);
        // Smart mode: the detailed ranges, and the coarse blocks gone again except one in the list.
        QCOMPARE(host().hasRoute("36.96.0.0", "255.240.0.0", "192.168.1.1"), smart);
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0"));
        QCOMPARE(host().hasRoute("123.0.0.0", "255.0.0.0", "192.168.1.1"), smart);
        QCOMPARE(V2RayService::instance().chinaRoutesActive(), smart);
        QCOMPARE(host().nrptRules().size(), kind == "hysteria2" && smart ? 48 : 0);
        for (const SimNrptRule& rule : host().nrptRules()) {
            QCOMPARE(rule.comment, "Quorvia-ChinaDNS");
            QCOMPARE(rule.nameServers, (QStringList{"223.5.5.5", "119.29.29.29"}));
        }

        runTask(disconnectRoad());
        QVERIFY(!V2RayService::instance().chinaRoutesActive());
        QVERIFY(!V2RayService::instance().chinaRoutesInstalling());
        QVERIFY2(withoutApiRoutes(host().snapshot()) == _before, qPrintable(withoutApiRoutes(host().snapshot()).diff(_before)));
        for (const QString& api : apiAddresses) // kept after the tunnel is down
            QVERIFY(host().hasRoute(api, "255.255.255.255", "192.168.1.1"));
    }

    void aSecondConnectRoutesTheApiByItsLastAddress()
    {
        host().routes().removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        Road road;
        runTask(connectRoad("vless", "global", road));
        runTask(disconnectRoad());
        _platform->hostNameResolver().script("api2.quorvia.test", {{}, "No such host is known.", false, Millis(0)});
        host().routes().removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        ConsoleCapture console(false);
        runTask(connectRoad("vless", "global", road));
        QVERIFY(console.contains("[BG Config] Using cached address for api2.quorvia.test: 104.18.0.2"));
        QVERIFY(host().hasRoute("104.18.0.2", "255.255.255.255", "192.168.1.1"));
        runTask(disconnectRoad());
        _platform->hostNameResolver().answer("api2.quorvia.test", {apiAddresses.at(1)});
    }

    // Host routes only for addresses out on the network: an API domain or a server at an
    // address that never leaves through the gateway gets none.
    void anAddressThatNeverLeavesThroughTheGatewayGetsNoHostRoute_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("loopback") << "127.0.0.1" << "a loopback address";
        QTest::newRow("elsewhere in loopback") << "127.45.6.7" << "a loopback address";
        QTest::newRow("multicast") << "224.0.0.1" << "a multicast address";
        QTest::newRow("unspecified") << "0.0.0.0" << "an unspecified address";
        QTest::newRow("reserved") << "240.0.0.1" << "a reserved or broadcast address";
        QTest::newRow("broadcast") << "255.255.255.255" << "a reserved or broadcast address";
        QTest::newRow("the tunnel's own") << "10.8.0.1" << "an address of the tunnel itself";
    }
    void anAddressThatNeverLeavesThroughTheGatewayGetsNoHostRoute()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        // A service domain given as an address (the sandbox's are) resolves to itself.
        QStringList& domains = PlatformContext::current().serviceDomains;
        const QStringList before = domains;
        const auto restore = qScopeGuard([&domains, before] { domains = before; });
        domains[1] = "https://" + address + ":8443";
        runTask(access()._saveOriginalGateway());
        host().clearCommands();
        ConsoleCapture console(false);
        runTask(access()._addApiBypassRoutes("192.168.1.1"));
        QVERIFY(!runTask(access()._addServerHostRoute(address)));
        QCOMPARE(host().countOf("route add " + address + " "), 0);
        QVERIFY(host().wasRun("route add 104.18.0.1 "));
        QVERIFY2(console.contains("[BG Config] No bypass route for " + address + " (" + address + "): " + reason),
                 qPrintable(console.text()));
        QVERIFY(console.contains("Skipping the VPN server route: " + address + " is " + reason));
        QVERIFY(!ApiBypassRoutes::ipCache().values().contains(address));
    }

    // The API host routes stay by design, so a later connect finds them in place: Windows'
    // "already exists" counts as the route being there, with no retry, pause or warning.
    void anApiRouteAlreadyInPlaceCountsAsPresent()
    {
        runTask(access()._addApiBypassRoutes("192.168.1.1"));
        ApiBypassRoutes::Timings api;
        api.resolve = 2000ms;
        api.routeAdd = 300ms;
        api.retryPause = TestBounds::allow(2000ms);
        access()._apiBypassRoutes.setTimings(api);
        const auto restore = qScopeGuard([this] { setShortTimings(); });
        host().clearCommands();
        ConsoleCapture console(false);
        QElapsedTimer took;
        took.start();
        runTask(access()._addApiBypassRoutes("192.168.1.1"));
        QVERIFY(TestBounds::endedBefore(took.elapsed(), api.retryPause));
        for (const QString& address : apiAddresses) {
            QCOMPARE(host().countOf("route add " + address + " "), 1);
            QVERIFY(host().hasRoute(address, "255.255.255.255", "192.168.1.1"));
        }
        QVERIFY2(!console.contains("Failed to add API bypass route") && !console.contains("Warning: route add for"),
                 qPrintable(console.text()));
        QVERIFY(console.contains("[BG Config] API bypass route already in place: api1.quorvia.test (104.18.0.1) via 192.168.1.1"));
    }

    void theSafetyNetClearsACrashedConnectionsRoutes()
    {
        // A crash left China routes, DNS host routes and rules behind.
        host().routes() << SimRoute{"58.16.0.0", "255.240.0.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"223.5.5.5", "255.255.255.255", "192.168.1.1", 12, 5, false};
        host().nrptRules() << SimNrptRule{"{OLD}", {".anything"}, {"223.5.5.5"}, "Quorvia-ChinaDNS"};
        runTask(access()._saveOriginalGateway());
        runTask(access()._ensureNoChinaBypassRoutes());
        runTask(V2RayService::removeChinaNrptRules());
        QVERIFY2(withoutApiRoutes(host().snapshot()) == _before, qPrintable(withoutApiRoutes(host().snapshot()).diff(_before)));
    }

    // route.exe deletes a route whatever its metric: the safety net deletes a coarse block or a
    // China DNS host route only while the table lists it with the metric the client gives it,
    // so the user's own there with another metric stays, whether the bulk removal ran or not.
    void theSafetyNetLeavesTheUsersRoutesOfAnotherMetric_data()
    {
        QTest::addColumn<bool>("bulkFails");
        QTest::newRow("after the bulk removal") << false;
        QTest::newRow("the bulk removal failing") << true;
    }
    void theSafetyNetLeavesTheUsersRoutesOfAnotherMetric()
    {
        QFETCH(bool, bulkFails);
        const QList<SimRoute> users{{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 5, false},
                                    {"223.5.5.5", "255.255.255.255", "192.168.1.1", 12, 10, false}};
        host().routes() << users;
        const auto removeThem = qScopeGuard([this, users] {
            for (const SimRoute& route : users)
                host().routes().removeAll(route);
        });
        host().routes() << SimRoute{"14.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"223.6.6.6", "255.255.255.255", "192.168.1.1", 12, 5, false};
        if (bulkFails)
            host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        runTask(access()._saveOriginalGateway());
        runTask(access()._ensureNoChinaBypassRoutes());
        host().clearFaults();
        for (const SimRoute& route : users)
            QVERIFY(host().routes().contains(route));
        QVERIFY(!host().hasRoute("14.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("223.6.6.6", "255.255.255.255", "192.168.1.1"));
    }

    // Only the ranges this client names are its routes: one of the user's own via the same
    // gateway with the same metric survives the connect's safety net, the disconnect, and a
    // crash with the next start's replay.
    void aUsersOwnRouteWithTheSameGatewayAndMetricStays()
    {
        const SimRoute users{"198.18.0.0", "255.254.0.0", "192.168.1.1", 12, 10, false};
        host().routes() << users;
        const auto removeIt = qScopeGuard([this, users] { host().routes().removeAll(users); });
        Road road;
        runTask(connectRoad("vless", "smart", road));
        QVERIFY(road.connected);
        QVERIFY(host().hasRoute("36.96.0.0", "255.240.0.0", "192.168.1.1"));
        QVERIFY(host().routes().contains(users));
        runTask(disconnectRoad());
        QVERIFY(host().routes().contains(users));
        QVERIFY(!host().hasRoute("36.96.0.0", "255.240.0.0", "192.168.1.1"));

        runTask(connectRoad("vless", "smart", road));
        host().terminate(_tun2socks, true); // the client is gone; the next start replays its journal
        runTask(V2RayServiceTestAccess::freshEngine()->replayRestoreJournal());
        QVERIFY(!host().hasRoute("36.96.0.0", "255.240.0.0", "192.168.1.1"));
        QVERIFY(host().routes().contains(users));
        runTask(disconnectRoad()); // what the crashed run's objects still hold
        QVERIFY(host().routes().contains(users));
        host().routes().removeAll(users);
        QVERIFY2(withoutApiRoutes(host().snapshot()) == _before, qPrintable(withoutApiRoutes(host().snapshot()).diff(_before)));
    }

    // The whole list the build made: the detailed stage installs every range in one netsh
    // script (the coarse blocks go again once it is in), the restore journal names them as one
    // set, and the disconnect takes all of them out.
    void theGeneratedListIsInstalledAndRemovedWhole()
    {
        const GeneratedChinaList generatedList(_platform->paths());
        if (!generatedList.available())
            QSKIP("the build made no China address list (Debian package tor-geoipdb)");
        const QStringList list = ChinaIpRoutes::loadChinaCidrs(_platform->paths());
        QVERIFY(list.size() > 6000);
        const QSet<QString> listed(list.cbegin(), list.cend());
        int coarseListed = 0;
        for (const QString& block : ChinaIpRoutes::coarseBlocks())
            coarseListed += listed.contains(block);
        const int detailed = int(list.size()) - coarseListed;

        host().clearCommands();
        ConsoleCapture console(false);
        Road road;
        runTask(connectRoad("vless", "smart", road));
        QVERIFY(road.connected);
        QVERIFY2(console.contains(QStringLiteral("[ChinaRoutes] Installing %1 detailed routes via 192.168.1.1 (47 coarse already added)")
                                      .arg(detailed)),
                 qPrintable(console.text()));
        QVERIFY(console.contains(QStringLiteral("[ChinaRoutes] Installed %1/%1 detailed routes (netsh bulk)").arg(detailed)));
        QCOMPARE(host().countOf("netsh -f"), 1);
        int chinaRoutes = 0;
        for (const SimRoute& route : host().routes())
            chinaRoutes += route.gateway == "192.168.1.1" && route.metric == 10;
        QCOMPARE(chinaRoutes, int(list.size()));
        const QString journal = _platform->paths().applicationSupportDir() + "/" + RestoreJournal::fileName;
        QVERIFY2(QFileInfo(journal).size() < 16 * 1024, qPrintable(QString::number(QFileInfo(journal).size())));

        runTask(disconnectRoad());
        QVERIFY2(withoutApiRoutes(host().snapshot()) == _before, qPrintable(withoutApiRoutes(host().snapshot()).diff(_before)));
    }

    // Every distinct command of a smart Hysteria 2 road fails, then hangs, once in turn: the
    // clean-up still leaves nothing behind, and a connect that went through had both routes.
    void aFaultAtEachCommandLeavesNothingBehind()
    {
        host().clearCommands();
        Road clean;
        runTask(connectRoad("hysteria2", "smart", clean));
        runTask(disconnectRoad());
        QVERIFY(clean.connected);
        // Commands that differ only in their addresses (the 47 coarse blocks, the four DNS
        // servers, ...) are one case; a command that runs again later (the route print of the
        // restore, the second PowerShell removal) is a case of its own.
        static const QRegularExpression address("\\d+\\.\\d+\\.\\d+\\.\\d+(/\\d+)?");
        QList<std::pair<QString, int>> faults; // line, identical commands before it
        QMap<QString, int> seen;
        QSet<QString> shapes;
        for (const QString& line : host().commandLines()) {
            const int earlier = seen[line]++;
            if (!shapes.contains(QString(line).replace(address, "#") + "@" + QString::number(earlier))) {
                shapes.insert(QString(line).replace(address, "#") + "@" + QString::number(earlier));
                faults << std::pair{line, earlier};
            }
        }
        QVERIFY(faults.size() > 20);
        qInfo("%d distinct commands, each failing and then hanging once", int(faults.size()));

        ConsoleCapture quiet(false);
        for (const bool hang : {false, true}) {
            for (const auto& [line, earlier] : faults) {
                SimulatedWindows::CommandFault fault;
                if (hang)
                    fault.hang = true;
                else
                    fault.exitCode = 1;
                fault.times = 1;
                fault.after = earlier;
                host().clearFaults();
                host().addFault(QRegularExpression("^" + QRegularExpression::escape(line) + "$"), fault);
                Road road;
                runTask(connectRoad("hysteria2", "smart", road));
                runTask(disconnectRoad());
                const QString what = (hang ? "hang at " : "failure at ") + line;
                QVERIFY2(!road.connected || road.splitRoutesSeen, qPrintable(what));
                QVERIFY2(withoutApiRoutes(host().snapshot()) == _before,
                         qPrintable(what + "\n" + withoutApiRoutes(host().snapshot()).diff(_before)));
            }
        }
    }
};

QV_REGISTER_TEST(V2RayServiceRoutingTest)
#include "V2RayServiceRoutingTest.moc"
