/*
 * Checks NetshInterface in both directions: reading adapter names out of netsh's interface
 * listing, and setting an address or DNS through netsh commands. The parser is tested on fixed
 * text first, then on what the simulated host prints, so that the two agree on the format. The
 * change commands are judged by the adapter's state afterwards and by the exact command lines.
 */
#include "platform/windows/NetshInterface.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class NetshInterfaceTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    NetshInterface netsh() const { return NetshInterface(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void interfaceNames_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("names");
        // The name is everything from the fifth field on, so "Wi-Fi 2" keeps its blank. The
        // heading and the dashes also have five fields and must not pass as adapters. The loopback
        // MTU, 4294967295, is too large for a signed 32-bit int.
        QTest::newRow("English") << QString("\r\nIdx     Met         MTU          State                Name\r\n"
                                            "---  ----------  ----------  ------------  ---------------------------\r\n"
                                            "  1          75  4294967295  connected     Loopback Pseudo-Interface 1\r\n"
                                            " 12          25        1500  connected     Ethernet\r\n"
                                            " 17          35        1500  disconnected  Wi-Fi 2\r\n\r\n")
                                 << QStringList{"Loopback Pseudo-Interface 1", "Ethernet", "Wi-Fi 2"};
        // Headings and states are translated, so rows have to be recognized by their form and not
        // by words such as "connected".
        QTest::newRow("Chinese") << QString("\r\nIdx     Met         MTU          状态                名称\r\n"
                                            "---  ----------  ----------  ------------  ---------------------------\r\n"
                                            "  1          75  4294967295  已连接         Loopback Pseudo-Interface 1\r\n"
                                            " 14          30        1500  已连接         以太网 2\r\n"
                                            " 21           5       65535  已断开连接      WLAN\r\n")
                                 << QStringList{"Loopback Pseudo-Interface 1", "以太网 2", "WLAN"};
        // Runs of blanks inside a name come back as one, so such a name differs from the listed
        // text.
        QTest::newRow("blanks inside a name are single") << QString(" 12   25   1500  connected   Local   Area   Connection\n")
                                                         << QStringList{"Local Area Connection"};
        QTest::newRow("too few fields") << QString(" 12  25  1500  connected\n") << QStringList{};
        // Has more than five words, so the number of fields alone would let it through.
        QTest::newRow("an error text") << QString("The following command was not found: interface ipv4 show interface.\n")
                                       << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
    }
    void interfaceNames()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, names);
        QCOMPARE(NetshInterface::interfaceNames(listing), names);
    }

    void theSimulatedListingReadsBack_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese, GBK") << true;
    }
    void theSimulatedListingReadsBack()
    {
        QFETCH(bool, chinese);
        host().setLanguage(chinese ? SimulatedWindows::Language::Chinese : SimulatedWindows::Language::English);
        // Sends the Chinese listing as GBK bytes; stdOutText() has to decode them before the names
        // can match.
        host().setGbkOutput(chinese);
        host().addAdapter({.name = "Wi-Fi 2", .status = "Disconnected"});
        host().addAdapter({.name = "以太网 3"});
        const CommandResult listing = runTask(netsh().showInterfaces(1000ms));
        // The disconnected adapter is listed too. The first two are the host's own.
        QCOMPARE(NetshInterface::interfaceNames(listing.stdOutText()),
                 (QStringList{"Loopback Pseudo-Interface 1", "Ethernet", "Wi-Fi 2", "以太网 3"}));
    }

    void addressWithoutAGatewayAndDnsBackToDhcp()
    {
        SimAdapter& tunnel = host().addAdapter({.name = "Quorvia", .dnsServers = {"8.8.8.8"}, .dhcp = false});
        // Kept so that each check below looks the adapter up again in the host.
        const int index = tunnel.index;
        QCOMPARE(runTask(netsh().setStaticAddressWithoutGateway("Quorvia", "10.8.0.2", "255.255.255.0", 1000ms)).exitCode, 0);
        QCOMPARE(host().adapterByIndex(index)->ipv4Address, "10.8.0.2");
        QVERIFY(host().adapterByIndex(index)->gateway.isEmpty());
        QCOMPARE(runTask(netsh().setDhcpDns("Quorvia", 1000ms)).exitCode, 0);
        QVERIFY(host().adapterByIndex(index)->dnsServers.isEmpty());
        // The address command ends after the mask, with no gateway behind it.
        QCOMPARE(host().commandLines(), (QStringList{"netsh interface ip set address name=Quorvia static 10.8.0.2 255.255.255.0",
                                                     "netsh interface ip set dns name=Quorvia dhcp"}));
        // An unknown adapter is netsh's own failure: the command runs and counts as the third.
        QCOMPARE(runTask(netsh().setDhcpDns("Gone", 1000ms)).exitCode, 1);
        QCOMPARE(runTask(netsh().setStaticAddressWithoutGateway("Quorvia", "10.8.0.2; x", "255.255.255.0", 1000ms)).exitCode, 1);
        QCOMPARE(host().commands().size(), 3); // the malformed address ran nothing
    }
};

QV_REGISTER_TEST(NetshInterfaceTest)
#include "NetshInterfaceTest.moc"
