/*
 * Checks how PhysicalGateway finds the machine's real default gateway and physical IPv4 address
 * while tunnel and virtual adapters are present. Canned or simulated "route print" and ipconfig
 * output goes in through the simulated host, saveOriginal() or physicalInterfaceIp() parses it,
 * and the tests read the result and the log. The gateway object remembers its last good answers
 * between calls, so several tests depend on the order of their lookups: a success first, then a
 * failure that must fall back on it.
 */
#include "services/engine/network/PhysicalGateway.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

namespace {
// Everything "route print" writes before the first route row, with the CRLF line ends of a Windows
// console. Tests put their own rows between this and routeTail.
const QString routeHead = QStringLiteral(
    "===========================================================================\r\n"
    "Interface List\r\n"
    " 12...00 1a 2b 3c 4d 5e ......Intel(R) Ethernet Connection (7) I219-V\r\n"
    "  1...........................Software Loopback Interface 1\r\n"
    "===========================================================================\r\n\r\n"
    "IPv4 Route Table\r\n"
    "===========================================================================\r\n"
    "Active Routes:\r\n"
    "Network Destination        Netmask          Gateway       Interface  Metric\r\n");
const QString routeTail = QStringLiteral(
    "===========================================================================\r\n"
    "Persistent Routes:\r\n  None\r\n");

// Each row in rows must end with its own CRLF, or it would run into the separator of the tail. An
// empty string gives a table without routes.
QString routes(const QString& rows)
{
    return routeHead + rows + routeTail;
}

// Builds one English adapter section. gatewayLines is inserted as is, so it may span several
// lines, as when an IPv6 gateway comes first and the IPv4 one follows on an indented line.
QString ipconfigSection(const QString& header, const QString& ipv4, const QString& gatewayLines)
{
    return header + "\r\n\r\n   Connection-specific DNS Suffix  . : \r\n"
        + "   Link-local IPv6 Address . . . . . : fe80::5c1d:2a3b:4c5d:6e0c%12\r\n"
        + "   IPv4 Address. . . . . . . . . . . : " + ipv4 + "\r\n"
        + "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
        + "   Default Gateway . . . . . . . . . : " + gatewayLines + "\r\n\r\n";
}

QString ipconfig(const QString& sections)
{
    return "\r\nWindows IP Configuration\r\n\r\n" + sections;
}

// The same layout with translated labels, so a parser looking for "Default Gateway" finds nothing
// here and has to turn to the route table.
const QString chineseIpconfig = QStringLiteral(
    "\r\nWindows IP 配置\r\n\r\n以太网适配器 以太网:\r\n\r\n"
    "   连接特定的 DNS 后缀 . . . . . . . : \r\n"
    "   IPv4 地址 . . . . . . . . . . . . : 192.168.1.100\r\n"
    "   子网掩码  . . . . . . . . . . . . : 255.255.255.0\r\n"
    "   默认网关. . . . . . . . . . . . . : 192.168.1.1\r\n\r\n");

// Uses the fault mechanism for a successful command: exit code 0 with the given text in place of
// what the simulated machine would print.
SimulatedWindows::CommandFault answer(const QString& text)
{
    SimulatedWindows::CommandFault fault;
    fault.exitCode = 0;
    fault.outputText = text;
    return fault;
}
} // namespace

class PhysicalGatewayTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    QStringList _lines;
    // Rebuilt for each row, because a remembered gateway or address from an earlier row would hide
    // a failed lookup.
    std::unique_ptr<PhysicalGateway> _gateway;

    SimulatedWindows& host() { return *_host; }
    bool logged(const QString& line) const { return _lines.contains(line); }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        _lines.clear();
        _gateway = std::make_unique<PhysicalGateway>(_host, [this](const QString& line) { _lines << line; });
        PhysicalGateway::Timings timings;
        // Short bounds for the tests in which a command hangs; with the defaults each would wait
        // for seconds.
        timings.discovery = 300ms;
        timings.ipconfigProbe = 300ms;
        timings.powerShellProbe = 300ms;
        _gateway->setTimings(timings);
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults()
    {
        QCOMPARE(PhysicalGateway::Timings().discovery, 5000ms);
        QCOMPARE(PhysicalGateway::Timings().ipconfigProbe, 8000ms);
        QCOMPARE(PhysicalGateway::Timings().powerShellProbe, 8000ms);
        QCOMPARE(PhysicalGateway::virtualAdapterKeywords().size(), 18);
        QVERIFY(PhysicalGateway::isVirtual("Unknown adapter Quorvia-tun:"));
        QVERIFY(!PhysicalGateway::isVirtual("Ethernet adapter Ethernet:"));
        for (const char* address : {"26.1.2.3", "10.8.0.1", "10.0.0.1", "192.168.137.1", "192.168.88.1", "192.168.111.1", "192.168.232.1"})
            QVERIFY(PhysicalGateway::isVpnSubnetGateway(address));
        QVERIFY(!PhysicalGateway::isVpnSubnetGateway("10.0.1.1"));
    }

    // Each row gives both listings and the gateway to be chosen. An ordinary gateway in ipconfig
    // comes first, then the route table, then suspect addresses on a physical adapter, and finally
    // the fixed fallback 192.168.0.1.
    void theGatewayOfTheListings_data()
    {
        QTest::addColumn<QString>("ipconfigText");
        QTest::addColumn<QString>("routeText");
        QTest::addColumn<QString>("expected");
        const QString ethernet = "Ethernet adapter Ethernet:";
        QTest::newRow("ipconfig, English") << ipconfig(ipconfigSection(ethernet, "192.168.5.20", "192.168.5.1"))
                                           << routes("          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25\r\n")
                                           << "192.168.5.1";
        QTest::newRow("Chinese labels: the route table decides by metric")
            << chineseIpconfig
            << routes("          0.0.0.0          0.0.0.0      192.168.2.1     192.168.2.50     35\r\n"
                      "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25\r\n")
            << "192.168.1.1";
        QTest::newRow("IPv6 first on the gateway line")
            << ipconfig(ipconfigSection(ethernet, "192.168.5.20", "fe80::1%12\r\n                                       192.168.5.1"))
            << routes("          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25\r\n")
            << "192.168.1.1";
        QTest::newRow("the tunnel's adapter is skipped")
            << ipconfig(ipconfigSection("Unknown adapter Quorvia-tun:", "10.8.0.2", "10.8.0.1")
                        + ipconfigSection(ethernet, "192.168.5.20", "192.168.5.1"))
            << routes("") << "192.168.5.1";
        // The tunnel's route has the lowest metric, 1, but "On-link" is not a gateway address, so
        // the row with metric 25 is chosen.
        QTest::newRow("On-link via 10.8.0.2 is passed over")
            << chineseIpconfig
            << routes("          0.0.0.0          0.0.0.0         On-link          10.8.0.2      1\r\n"
                      "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25\r\n")
            << "192.168.1.1";
        // Built from routeHead directly, since routes() would append a persistent section saying
        // "None". The metric column holds the word "Default", which must not make the row
        // unreadable.
        QTest::newRow("persistent route with Default")
            << chineseIpconfig
            << routeHead + "===========================================================================\r\n"
                   "Persistent Routes:\r\n  Network Address          Netmask  Gateway Address  Metric\r\n"
                   "          0.0.0.0          0.0.0.0      192.168.7.1  Default\r\n"
            << "192.168.7.1";
        QTest::newRow("only a physical adapter's 10.0.0.1")
            << ipconfig(ipconfigSection(ethernet, "10.0.0.23", "10.0.0.1"))
            << routes("          0.0.0.0          0.0.0.0         10.0.0.1        10.0.0.23     25\r\n") << "10.0.0.1";
        QTest::newRow("only 192.168.88.1, by Chinese ipconfig and the route table")
            << QString(chineseIpconfig).replace("192.168.1.100", "192.168.88.20").replace("192.168.1.1", "192.168.88.1")
            << routes("          0.0.0.0          0.0.0.0     192.168.88.1    192.168.88.20     25\r\n") << "192.168.88.1";
        QTest::newRow("the tunnel's range stays excluded")
            << ipconfig(ipconfigSection("Ethernet adapter Ethernet 2:", "10.8.0.9", "10.8.0.1"))
            << routes("          0.0.0.0          0.0.0.0         10.8.0.1         10.8.0.9     25\r\n") << "192.168.0.1";
        QTest::newRow("a virtual adapter's 10.0.0.1 stays excluded")
            << ipconfig(ipconfigSection("Ethernet adapter vEthernet (WSL):", "10.0.0.5", "10.0.0.1"))
            << routes("          0.0.0.0          0.0.0.0         10.0.0.1         10.0.0.5     25\r\n") << "192.168.0.1";
        QTest::newRow("nothing at all") << ipconfig("") << routes("") << "192.168.0.1";
    }
    void theGatewayOfTheListings()
    {
        QFETCH(QString, ipconfigText);
        QFETCH(QString, routeText);
        QFETCH(QString, expected);
        host().addFault("ipconfig", answer(ipconfigText));
        host().addFault("route print 0.0.0.0", answer(routeText));
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), expected);
        // Fixes both the commands and their order: the route table is read before ipconfig,
        // although an ipconfig result takes precedence.
        QCOMPARE(host().commandLines(), (QStringList{"route print 0.0.0.0", "ipconfig"}));
    }

    void theSimulatedMachineInEnglishAndChinese()
    {
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "192.168.1.1");
        QVERIFY(logged("Saved original gateway (from ipconfig, adapter: Ethernet adapter Ethernet:): 192.168.1.1"));
        host().setLanguage(SimulatedWindows::Language::Chinese);
        host().setGbkOutput(true);
        host().adapter("Ethernet")->gateway = "192.168.1.254";
        host().routes().first().gateway = "192.168.1.254";
        _lines.clear();
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "192.168.1.254");
        QVERIFY(logged("Saved original gateway (from route table, 1 candidates, best metric=25): 192.168.1.254"));
    }

    void eachConnectLooksAgainAndAFailedLookupKeepsTheLastGateway()
    {
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "192.168.1.1");
        // The laptop moved to another network: the next lookup follows it.
        host().adapter("Ethernet")->gateway = "172.20.0.1";
        host().adapter("Ethernet")->ipv4Address = "172.20.0.7";
        host().routes().first().gateway = "172.20.0.1";
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "172.20.0.1");

        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host().addFault("route print", hang);
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "172.20.0.1");
        QVERIFY(logged("Error saving original gateway: route print timed out"));
        QVERIFY(logged("Keeping the last discovered gateway after error: 172.20.0.1"));
    }

    void aFailedFirstLookupFallsBack()
    {
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        // The route table is left working, yet the fallback is expected: a timeout in one of the
        // two commands ends the whole lookup. With no earlier success there is nothing to keep.
        host().addFault("ipconfig", hang);
        runTask(_gateway->saveOriginal());
        QCOMPARE(_gateway->originalGateway(), "192.168.0.1");
        QVERIFY(logged("Using fallback gateway after error: 192.168.0.1"));
    }

    void thePhysicalAddress()
    {
        SimAdapter tun;
        tun.name = "Quorvia-tun";
        tun.kind = SimAdapterKind::Tunnel;
        tun.ipv4Address = "10.8.0.2";
        tun.ipv4Mask = "255.255.255.0";
        // Taking the first IPv4 address in the listing would therefore return 10.8.0.2.
        tun.index = 5; // listed before the physical adapter
        host().addAdapter(tun);
        QCOMPARE(runTask(_gateway->physicalInterfaceIp()), "192.168.1.100");
        QVERIFY(logged("[SmartMode] Skipping VPN adapter: Unknown adapter Quorvia-tun:"));
        // PowerShell is the second probe and must not be started when ipconfig has already
        // answered.
        QVERIFY(!host().wasRun("powershell"));

        // ipconfig fails: the default route's interface through PowerShell.
        host().addFault("ipconfig", SimulatedWindows::CommandFault{1, {}, {}, false, false, Millis(0), -1});
        // A new address proves that the answer comes from PowerShell; the remembered one is still
        // 192.168.1.100.
        host().adapter("Ethernet")->ipv4Address = "192.168.1.101";
        QCOMPARE(runTask(_gateway->physicalInterfaceIp()), "192.168.1.101");
        QVERIFY(logged("[SmartMode] Found physical interface IP (PowerShell): 192.168.1.101"));
        const QString script = host().commandsStartingWith("powershell").first().args.last();
        // The name filter sits inside the script, so it is checked in the command's last argument.
        QVERIFY(script.contains("$_.InterfaceAlias -notlike '*tun*' -and $_.InterfaceAlias -notlike '*quorvia*'"));

        // Both fail: the last address found.
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host().addFault("powershell", hang);
        // The ipconfig fault is still in force, so neither probe answers and the address
        // remembered from the PowerShell step is returned.
        QCOMPARE(runTask(_gateway->physicalInterfaceIp()), "192.168.1.101");
        QVERIFY(logged("[SmartMode] Both probes failed — reusing last known physical IP: 192.168.1.101"));
    }
};

QV_REGISTER_TEST(PhysicalGatewayTest)
#include "PhysicalGatewayTest.moc"
