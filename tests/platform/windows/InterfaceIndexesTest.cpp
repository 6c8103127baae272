/*
 * Checks how the index of a network interface is found, either by name in the output of route
 * print or as the default route in the output of netsh. The static parsers are fed text directly,
 * while the tests on the simulated host run the whole way from command to Lookup. A Lookup keeps
 * two outcomes apart: an interface that is not listed gives no index and no error, a command that
 * could not run gives an error.
 */
#include "platform/windows/InterfaceIndexes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/NetshRouteListing.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

namespace {
// Parts of adapter names whose routes do not count. They are in lower case yet have to match names
// such as "vEthernet (WSL)", so case must not matter.
const QStringList kSkipWords{"tun", "quorvia", "loopback", "vethernet"};
} // namespace

class InterfaceIndexesTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    InterfaceIndexes indexes() const { return InterfaceIndexes(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    // Fails a test or data row in which the host was sent a command it does not know.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void indexFromTheRoutePrintInterfaceList_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("index"); // 0: nothing
        const QString rule = "===========================================================================\r\n";
        // The number is taken from the line that carries the name: 25, not the 12 of the adapter
        // listed before it.
        QTest::newRow("index at the start") << rule + "Interface List\r\n 12...00 1a 2b 3c 4d 5e ......Intel\r\n 25...........................Quorvia-tun\r\n" + rule << 25;
        // The blank after "0x" parts it from the number, which is read as decimal 31. The name is
        // found although its case differs and more text follows it.
        QTest::newRow("index after 0x") << rule + "Interface List\r\n0x 31 ...Quorvia-Tun Adapter\r\n" + rule << 31;
        // The name and the number 44 stand before the "Interface List" heading, where they must
        // not be taken for an entry.
        QTest::newRow("a line before the list is passed over") << "Quorvia-tun 44\r\n" + rule + "Interface List\r\n 12...Intel\r\n" + rule << 0;
        // "Quorvia Tunnel" is the adapter's description and does not contain "Quorvia-tun", so its
        // 25 is not returned.
        QTest::newRow("only the description") << rule + "Interface List\r\n 25...........................Quorvia Tunnel\r\n" + rule << 0;
        QTest::newRow("index 0 is none") << rule + "Interface List\r\n  0...........................Quorvia-tun\r\n" + rule << 0;
    }
    void indexFromTheRoutePrintInterfaceList()
    {
        QFETCH(QString, output);
        QFETCH(int, index);
        QCOMPARE(InterfaceIndexes::routePrintIndexIn(output, "Quorvia-tun").value_or(0), index);
    }

    void indexOfTheDefaultRoute_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("index");
        QTest::newRow("the default route") << "No       Manual    0    0.0.0.0/0                  12  192.168.1.1\r\n" << 12;
        QTest::newRow("10.0.0.0/8 is no default route")
            << "No       System    256  10.0.0.0/8                 25  Ethernet 2\r\n"
               "No       Manual    0    0.0.0.0/0                  12  192.168.1.1\r\n" << 12;
        // The first default route belongs to an adapter named in the skip words, so the search
        // goes on and index 30 gives way to 14.
        QTest::newRow("a virtual adapter's default route is passed over")
            << "No       Manual    0    0.0.0.0/0                  30  vEthernet (WSL)\r\n"
               "No       Manual    0    0.0.0.0/0                  14  192.168.0.1\r\n" << 14;
        // The words in the first columns are translated, so the index must be found without
        // relying on "No" or "Manual".
        QTest::newRow("Chinese columns") << QString::fromUtf8("否       手动      0    0.0.0.0/0                  16  10.1.1.1\r\n") << 16;
        QTest::newRow("none") << "No       System    256  127.0.0.0/8                 1  Loopback Pseudo-Interface 1\r\n" << 0;
    }
    void indexOfTheDefaultRoute()
    {
        QFETCH(QString, rows);
        QFETCH(int, index);
        // The rows are put into a netsh listing first, so the parser also has to get past the text
        // around them.
        QCOMPARE(InterfaceIndexes::defaultRouteIndexIn(NetshRouteListing::withRows(rows), kSkipWords).value_or(0), index);
    }

    void indicesFromTheMachine()
    {
        const InterfaceIndexes::Lookup physical = runTask(indexes().defaultRouteIndex(kSkipWords, 5000ms));
        QCOMPARE(physical.index, std::optional<int>(12));
        QCOMPARE(host().commandLines().last(), "netsh interface ipv4 show route");
        // Windows' route print names the Wintun adapter by its description only.
        host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel", .kind = SimAdapterKind::Tunnel});
        // The adapter exists on the host, but its name is not in the listing. That is an ordinary
        // answer without an index, so the error must stay empty.
        const InterfaceIndexes::Lookup tun = runTask(indexes().fromRoutePrint("Quorvia-tun", 3000ms));
        QVERIFY(tun.error.isEmpty());
        QCOMPARE(tun.index, std::nullopt);
        QCOMPARE(host().commandLines().last(), "route print");
    }

    void aCommandThatCannotRunIsAnError()
    {
        // The two faults differ on purpose: route starts and never ends, so the 50 ms timeout
        // decides, while netsh does not start at all. Each must be told apart in the error text.
        host().addFault("route", {.hang = true});
        host().addFault("netsh", {.failToStart = true});
        QCOMPARE(runTask(indexes().fromRoutePrint("Quorvia-tun", 50ms)).error, "route print timed out");
        QVERIFY(runTask(indexes().defaultRouteIndex(kSkipWords, 50ms)).error.startsWith("netsh could not be started"));
    }
};

QV_REGISTER_TEST(InterfaceIndexesTest)
#include "InterfaceIndexesTest.moc"
