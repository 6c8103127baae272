/*
 * Checks the command lines RouteTable builds for route and how their results come back. Tests
 * compare three things: the line the simulated host recorded, the routes left in its table, and
 * the CommandResult. Arguments are checked before anything runs, so a refused address shows as a
 * failed result beside an empty record. init() sets up a fresh host with known routes, and
 * cleanup() fails a test whose command the host did not know.
 */
#include "platform/windows/RouteTable.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class RouteTableTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        // Both routes share destination and mask, so the gateway is what tells them apart. The
        // host already has a default route of its own, which makes three in all.
        host().routes() << SimRoute{"0.0.0.0", "128.0.0.0", "10.8.0.1", 30, 1, false}
                        << SimRoute{"0.0.0.0", "128.0.0.0", "192.168.1.1", 12, 1, false};
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void aRouteOnAnInterfaceNamesItsIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");
        QTest::newRow("index above 0") << 12 << "route add 0.0.0.0 mask 128.0.0.0 192.168.1.1 metric 1 IF 12";
        // An index of 0 or below names no interface, so IF is left out and the choice is left to
        // Windows.
        QTest::newRow("index 0") << 0 << "route add 0.0.0.0 mask 128.0.0.0 192.168.1.1 metric 1";
        QTest::newRow("negative index") << -1 << "route add 0.0.0.0 mask 128.0.0.0 192.168.1.1 metric 1";
    }
    void aRouteOnAnInterfaceNamesItsIndex()
    {
        QFETCH(int, index);
        QFETCH(QString, line);
        // init() already put this very route in the table; without clearing, hasRoute() below
        // would hold even if the add did nothing.
        host().routes().clear();
        const CommandResult result =
            runTask(RouteTable(_host).addRouteOnInterface("0.0.0.0", "128.0.0.0", "192.168.1.1", 1, index, 1000ms));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(host().commandLines(), QStringList{line});
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "192.168.1.1"));
        // This gateway carries an IF of its own, which would slip extra words into the command
        // line.
        runTask(RouteTable(_host).addRouteOnInterface("0.0.0.0", "128.0.0.0", "192.168.1.1 IF 1", 1, index, 1000ms));
        QCOMPARE(host().commands().size(), 1); // a malformed gateway ran nothing
    }

    void deleteWithAGatewayRemovesOnlyThatRoute()
    {
        const CommandResult result =
            runTask(RouteTable(_host).deleteRoute("0.0.0.0", "128.0.0.0", "10.8.0.1", 1000ms));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(host().commandLines(), QStringList{"route delete 0.0.0.0 mask 128.0.0.0 10.8.0.1"});
        QCOMPARE(host().commands().first().timeout, 1000ms);
        QVERIFY(!host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "192.168.1.1"));
    }

    void deleteWithoutAGatewayRemovesEveryGateway()
    {
        // An empty gateway is allowed and stands for any gateway, unlike an empty mask, which is
        // refused.
        runTask(RouteTable(_host).deleteRoute("0.0.0.0", "128.0.0.0", {}, 1000ms));
        QCOMPARE(host().commandLines(), QStringList{"route delete 0.0.0.0 mask 128.0.0.0"});
        QVERIFY(host().routesTo("0.0.0.0").size() == 1); // the physical default route only
    }

    void routeExeFailuresComeBackAsItWroteThem_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << false << "The route deletion failed: Element not found.";
        QTest::newRow("Chinese, GBK") << true << QString::fromUtf8("路由删除失败: 找不到元素。");
    }
    void routeExeFailuresComeBackAsItWroteThem()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        if (chinese) {
            // The message now arrives as GBK bytes, so the comparison below holds only if
            // stdOutText() decodes them.
            host().setLanguage(SimulatedWindows::Language::Chinese);
            host().setGbkOutput(true);
        }
        const CommandResult result = runTask(RouteTable(_host).deleteRoute("128.0.0.0", "128.0.0.0", {}, 1000ms));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.stdOutText().trimmed(), text);
    }

    void aMalformedAddressRunsNothing_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("destination with a switch") << "0.0.0.0 -p" << "0.0.0.0" << "";
        QTest::newRow("destination a wildcard") << "*" << "0.0.0.0" << "";
        QTest::newRow("empty mask") << "0.0.0.0" << "" << "";
        QTest::newRow("mask out of range") << "0.0.0.0" << "255.255.255.256" << "";
        QTest::newRow("gateway a host name") << "0.0.0.0" << "0.0.0.0" << "gw.example.com";
        QTest::newRow("gateway a switch") << "0.0.0.0" << "0.0.0.0" << "-f";
    }
    void aMalformedAddressRunsNothing()
    {
        QFETCH(QString, destination);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        const CommandResult result = runTask(RouteTable(_host).deleteRoute(destination, mask, gateway, 1000ms));
        QCOMPARE(result.exitCode, 1);
        // The text comes from the client, as route never ran; the empty record and the three
        // untouched routes confirm it.
        QVERIFY(result.stdErrText().contains("Not an IPv4 address"));
        QVERIFY(host().commands().isEmpty());
        QCOMPARE(host().routes().size(), 3);
    }

    void aTimeOutIsExitOneWithoutOutput()
    {
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host().addFault("route delete", hang);
        const CommandResult result = runTask(RouteTable(_host).deleteRoute("0.0.0.0", "128.0.0.0", {}, 100ms));
        QCOMPARE(result.exitCode, 1);
        // This flag tells the exit code 1 of a time-out from that of a refused address or a failed
        // route command.
        QVERIFY(result.timedOut);
        QVERIFY(result.stdOut.isEmpty());
    }

    void theDeletionOutlivesTheTableThatStartedIt()
    {
        host().setCommandLatency(50ms);
        // The table is a temporary and is gone at the end of this statement, while the latency of
        // 50 ms keeps the command pending. The task must therefore hold what it still needs, such
        // as the host, and not reach back into the table.
        QCoro::Task<CommandResult> deletion = RouteTable(_host).deleteRoute("0.0.0.0", "128.0.0.0", "10.8.0.1", 1000ms);
        const CommandResult result = runTask(std::move(deletion));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
    }

    void noRunnerIsAFailure()
    {
        // A null host ends as an ordinary failed result instead of a null access.
        const CommandResult result = runTask(RouteTable(nullptr).deleteRoute("0.0.0.0", "128.0.0.0", {}, 100ms));
        QCOMPARE(result.exitCode, 1);
    }
};

QV_REGISTER_TEST(RouteTableTest)
#include "RouteTableTest.moc"
