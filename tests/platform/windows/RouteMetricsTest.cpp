/*
 * Checks how netsh route listings become rows and how a route's standing is judged from them.
 * rowsIn() turns text into rows, a Listing answers standing() over rows, and read() gets a Listing
 * by running netsh on the host. The first two tests feed literal data; the last goes through the
 * simulated machine, which init() makes anew for each test and cleanup() asks for commands it did
 * not know.
 */
#include "platform/windows/RouteMetrics.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/NetshRouteListing.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

// The metric each route was given, as netsh lists it: route print adds the interface's metric,
// so only this listing tells a route of metric 10 from one of metric 5.
class RouteMetricsTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void rowsThroughAGatewayAreRead()
    {
        const QString listing = NetshRouteListing::withRows(
            "No       Manual    10   1.0.1.0/24                 12  192.168.1.1\r\n"
            "否       手动      5    10.20.0.0/16               12  192.168.1.1\r\n"
            "No       System    256  192.168.1.0/24             12  Ethernet\r\n"
            "No       System    256  127.0.0.0/8                 1  Loopback Pseudo-Interface 1\r\n"
            "No       Manual    1    0.0.0.0/1                  25  10.8.0.1\r\n"
            "No       Manual    1    300.0.0.0/8                25  10.8.0.1\r\n"
            "No       Manual    1    1.0.0.0/33                 25  10.8.0.1\r\n");
        const QList<RouteMetrics::Row> rows = RouteMetrics::rowsIn(listing);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).destination, "1.0.1.0");
        QCOMPARE(rows.at(0).mask, "255.255.255.0");
        QCOMPARE(rows.at(0).prefixLength, 24);
        QCOMPARE(rows.at(0).gateway, "192.168.1.1");
        QCOMPARE(rows.at(0).metric, 10);
        QCOMPARE(rows.at(0).interfaceIndex, 12);
        QCOMPARE(rows.at(1).metric, 5);
        QCOMPARE(rows.at(2).mask, "128.0.0.0");
    }

    // A route counts as one of the metric only when no route to it through the gateway has
    // another: a delete by destination, mask and gateway would take both.
    void theStandingOfARoute_data()
    {
        QTest::addColumn<QList<int>>("listed"); // the metrics of routes to 10.20.0.0/16 via 192.168.1.1
        QTest::addColumn<int>("standing");
        QTest::newRow("none") << QList<int>{} << int(RouteMetrics::Standing::absent);
        QTest::newRow("with the metric") << QList<int>{10} << int(RouteMetrics::Standing::withMetric);
        QTest::newRow("with another") << QList<int>{5} << int(RouteMetrics::Standing::withAnotherMetric);
        QTest::newRow("on two interfaces, one with another") << QList<int>{10, 5} << int(RouteMetrics::Standing::withAnotherMetric);
    }
    void theStandingOfARoute()
    {
        QFETCH(QList<int>, listed);
        QFETCH(int, standing);
        // Present in each case, with the right metric but gateway 192.168.1.254. If it counted,
        // the row "none" would come out as withMetric.
        QList<RouteMetrics::Row> rows{{"10.20.0.0", "255.255.0.0", 16, "192.168.1.254", 10, 12}};
        for (int metric : listed)
            rows << RouteMetrics::Row{"10.20.0.0", "255.255.0.0", 16, "192.168.1.1", metric, 12};
        QCOMPARE(int(RouteMetrics::Listing(rows).standing("10.20.0.0", "255.255.0.0", "192.168.1.1", 10)), standing);
    }

    void theSimulatedHostListsTheMetricGiven()
    {
        // Interface 12, metric 5. A listing that added the interface's metric would not give
        // withMetric for 5 below.
        host().routes() << SimRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", 12, 5};
        const std::optional<RouteMetrics::Listing> listing = runTask(RouteMetrics(_host).read(std::chrono::milliseconds(1000)));
        QVERIFY(listing);
        QCOMPARE(listing->standing("10.20.0.0", "255.255.0.0", "192.168.1.1", 5), RouteMetrics::Standing::withMetric);
        // A failed netsh has to give no listing at all; an empty one would report each route as
        // absent.
        host().addFault("netsh interface ipv4 show route", {.exitCode = 1});
        QVERIFY(!runTask(RouteMetrics(_host).read(std::chrono::milliseconds(1000))));
    }
};

QV_REGISTER_TEST(RouteMetricsTest)
#include "RouteMetricsTest.moc"
