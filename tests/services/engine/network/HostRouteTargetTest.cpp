/*
 * Feeds address texts to HostRouteTarget::refusal() and checks that it returns a reason for those
 * that must not get a host route and no value for the rest. The table pairs the addresses with the
 * expected verdict, and a single test function judges them row by row.
 */
#include "services/engine/network/HostRouteTarget.h"
#include "support/TestRegistry.h"

#include <QTest>

// The edges of each range that never leaves through the gateway, and the addresses just beside.
class HostRouteTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyAddressesOutOnTheNetworkGetAHostRoute_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
        QTest::newRow("top of 0/8") << "0.255.255.255" << true;
        QTest::newRow("1.0.0.0") << "1.0.0.0" << false;
        QTest::newRow("below loopback") << "126.255.255.255" << false;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("top of loopback") << "127.255.255.255" << true;
        QTest::newRow("above loopback") << "128.0.0.1" << false;
        QTest::newRow("below multicast") << "223.255.255.255" << false;
        QTest::newRow("224.0.0.1") << "224.0.0.1" << true;
        QTest::newRow("top of multicast") << "239.255.255.255" << true;
        QTest::newRow("reserved") << "240.0.0.1" << true;
        QTest::newRow("broadcast") << "255.255.255.255" << true;
        QTest::newRow("below the tunnel's") << "10.7.255.255" << false;
        QTest::newRow("the tunnel's gateway") << "10.8.0.1" << true;
        QTest::newRow("top of the tunnel's") << "10.8.0.255" << true;
        QTest::newRow("above the tunnel's") << "10.8.1.1" << false;
        QTest::newRow("a server") << "203.0.113.7" << false;
        // Text that is not an IPv4 address is refused too, whether it is IPv6 or a host name.
        QTest::newRow("IPv6") << "2001:db8::1" << true;
        QTest::newRow("a name") << "api.quorvia.test" << true;
    }
    void onlyAddressesOutOnTheNetworkGetAHostRoute()
    {
        QFETCH(QString, address);
        QFETCH(bool, refused);
        const std::optional<QString> refusal = HostRouteTarget::refusal(address);
        QCOMPARE(refusal.has_value(), refused);
        // A refusal has to carry a text; an empty one would leave the caller without a reason.
        if (refusal)
            QVERIFY(!refusal->isEmpty());
    }
};

QV_REGISTER_TEST(HostRouteTargetTest)
#include "HostRouteTargetTest.moc"
