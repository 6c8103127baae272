/*
 * Drives the VPN client's routing set-up and restore against a simulated Windows host and compares
 * the recorded commands, the log lines and the resulting routes, DNS servers and metrics. Each
 * test builds on a fresh platform with a tunnel adapter in place, runs the set-up through
 * configure(), and often follows it with a restore. Some set-up steps go on in the background
 * after the awaited part returns, so checks on their effects poll, and checks that something did
 * not happen first wait for those steps. Scripted faults stand for time-outs, silent tables and
 * commands without effect. Journal tests carry on from the file an earlier run left behind, as the
 * next start of the client would.
 */
#include "platform/PlatformContext.h"
#include "platform/windows/NetAdapters.h"
#include "services/tunnel/WindowsNetworkSetup.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "storage/PreferenceStore.h"
#include "support/FakeHostNameResolver.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString englishPrint = QStringLiteral(
    "===========================================================================\n"
    "Interface List\n"
    " 12...00 1a 2b 3c 4d 5e ......Intel(R) Ethernet Connection (7) I219-V\n"
    " 13...........................Wintun Userspace Tunnel\n"
    "  1...........................Software Loopback Interface 1\n"
    "===========================================================================\n\n"
    "IPv4 Route Table\n"
    "===========================================================================\n"
    "Active Routes:\n"
    "Network Destination        Netmask          Gateway       Interface  Metric\n"
    "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.100     25\n"
    "===========================================================================\n"
    "Persistent Routes:\n"
    "  None\n");
const QString chinesePrint = QStringLiteral(
    "===========================================================================\n"
    "接口列表\n"
    " 12...00 1a 2b 3c 4d 5e ......Realtek PCIe GbE Family Controller\n"
    "===========================================================================\n\n"
    "IPv4 路由表\n"
    "===========================================================================\n"
    "活动路由:\n"
    "网络目标        网络掩码          网关       接口   跃点数\n"
    "          0.0.0.0          0.0.0.0         在链路上          10.8.0.2      6\n"
    "          0.0.0.0          0.0.0.0      192.168.3.1    192.168.3.27     35\n"
    "===========================================================================\n"
    "永久路由:\n"
    "  无\n");
} // namespace

// Qt Test finds the private slots through the meta-object and calls a slot once for each row of
// the _data slot of the same name. init() and cleanup() run around each of these calls, so no row
// sees the host state of the one before.
class WindowsNetworkSetupTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Lives as long as the test object, not one test: files in it carry over from test to test
    // unless they are cleared or removed.
    QTemporaryDir _folder;
    std::unique_ptr<PreferenceStore> _preferences;
    // Stays alive until the next init() replaces it, which happens after the new platform is
    // installed. The wait in cleanup() sees to it that no background step of the old one is
    // running by then.
    std::unique_ptr<WindowsNetworkSetup> _setup;
    // Log lines in the order the set-up and the restore reported them, from both awaited and
    // background steps.
    QStringList _lines;
    int _ipv6Applied = 0;
    int _ipv6Restored = 0;
    // Answers the set-up's question whether IPv6 protection is on; the two callbacks given in
    // init() switch it.
    bool _ipv6Active = false;
    // Interface index that configure() hands to the set-up. A test may overwrite it to act as if
    // no index were known.
    int _tunnelIndex = 0;

    // The reference belongs to the current platform and must not be kept past the next init().
    SimulatedWindows& host() { return _platform->host(); }
    const QString serverIp = QStringLiteral("203.0.113.7");
    const QStringList apiAddresses{"203.0.113.21", "203.0.113.22", "203.0.113.23"};

    WindowsNetworkSetup::Timings shortTimings() const
    {
        // Only the name resolution limit differs from the defaults, 2000 ms instead of 3000 ms.
        // Tests that need a quick time-out change further fields on the returned copy.
        WindowsNetworkSetup::Timings timings;
        timings.apiResolve = 2000ms;
        return timings;
    }

    // The tunnel adapter as the set-up finds it: Up, with its address.
    void addTunnelAdapter()
    {
        _tunnelIndex = host().addAdapter({.name = "Quorvia", .description = "Owl Tunnel", .kind = SimAdapterKind::Tunnel,
                                          .ipv4Address = "10.8.0.2", .ipv4Mask = "255.255.255.0", .metric = 5,
                                          .dhcp = false}).index;
    }

    // A default argument cannot use the non-static member serverIp, so the address is written out
    // again and has to change together with it. An empty optional means that no server address is
    // known.
    void configure(bool ipv6 = false, bool duzErozu = false, std::optional<QString> server = QStringLiteral("203.0.113.7"))
    {
        // Blocks until the awaited part of the set-up is done. The second DNS server, the DNS
        // flush, the metric and the service domains' routes may still be under way on return.
        runTask(_setup->_configureAndroidStyleRouting(_tunnelIndex, ipv6, duzErozu, server));
    }

    // The commands the sequence waited for, without those it started in the background.
    QStringList awaitedCommands() const
    {
        // Goes through _platform because host() is not const and this method is.
        QStringList lines = _platform->host().commandLines();
        lines.removeIf([](const QString& line) {
            return line.startsWith("netsh interface ip add dns") || line.startsWith("ipconfig /flushdns")
                || line.startsWith("netsh interface ipv4 set interface") || line.startsWith("route add 203.0.113.2");
        });
        return lines;
    }

    // Matches a whole line. Where only part of a line is known, the tests filter _lines instead.
    bool logged(const QString& line) const { return _lines.contains(line); }
    static QString adapterListing()
    {
        // Takes the script from NetAdapters rather than a copy, so the expected command follows
        // any change to that script.
        return "powershell -NoProfile -NonInteractive -Command \"" + NetAdapters::identitiesScript() + "\"";
    }

private slots:
    void init()
    {
        // The platform has to come first: the service domains, the resolver answers and the host
        // pointer used below all belong to it.
        _platform = TestPlatform::install();
        PlatformContext::current().serviceDomains = {"https://api1.test", "https://api2.test", "https://api3.test"};
        for (int i = 0; i < 3; ++i)
            _platform->hostNameResolver().answer(QString("api%1.test").arg(i + 1), {apiAddresses.at(i)});
        _preferences = std::make_unique<PreferenceStore>(_folder.filePath("preferences.json"));
        // The file lies in the folder shared by all tests, so a DNS provider stored by an earlier
        // row would otherwise still be chosen.
        _preferences->clear();
        _lines.clear();
        _ipv6Applied = _ipv6Restored = 0;
        _ipv6Active = false;
        _setup = std::make_unique<WindowsNetworkSetup>(_platform->hostPointer(), [this](const QString& line) { _lines << line; });
        _setup->setTimings(shortTimings());
        _setup->setPreferences(_preferences.get());
        // The three callbacks are apply, restore and "is it on". Neither coroutine awaits
        // anything, so the count and the flag change together. The counts let a test tell a
        // restore that was skipped from one that ran.
        _setup->setIpv6Protection({[this]() -> QCoro::Task<void> {
                                       ++_ipv6Applied;
                                       _ipv6Active = true;
                                       co_return;
                                   },
                                   [this]() -> QCoro::Task<void> {
                                       ++_ipv6Restored;
                                       _ipv6Active = false;
                                       co_return;
                                   },
                                   [this] { return _ipv6Active; }});
        addTunnelAdapter();
    }

    void cleanup()
    {
        // Background steps use the host and write to _lines, so they have to end before the next
        // init() swaps both. It also makes the check below cover the commands they ran.
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        // A command the simulated host does not know fails the test, even when the test itself
        // looked at something else.
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void defaults()
    {
        // Uses a fresh object and not shortTimings(), and compares with literals, so that changing
        // a default has to be done knowingly in both places.
        const WindowsNetworkSetup::Timings timings;
        QCOMPARE(timings.gatewaySearch, 3000ms);
        QCOMPARE(timings.serverRoute, 3000ms);
        QCOMPARE(timings.splitRoute, 3000ms);
        QCOMPARE(timings.primaryDns, 3000ms);
        QCOMPARE(timings.secondaryDns, 2000ms);
        QCOMPARE(timings.dnsFlush, 2000ms);
        QCOMPARE(timings.interfaceMetric, 3000ms);
        QCOMPARE(timings.apiResolve, 3000ms);
        QCOMPARE(timings.apiRoute, 2000ms);
        QCOMPARE(timings.routeDelete, 3000ms);
        QCOMPARE(timings.gatewayRestore, 3000ms);
        QCOMPARE(timings.interfaceList, 3000ms);
        QCOMPARE(timings.dnsReset, 3000ms);
        QCOMPARE(timings.restoreFlush, 3000ms);
        QCOMPARE(timings.adapterReset, 10000ms);
    }

    void gatewaySearch_data()
    {
        // An empty expected gateway stands for "none found"; gatewaySearch() turns a missing
        // result into an empty string to compare the two.
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("gateway");
        // Columns as route print orders them: destination, mask, gateway, interface, metric.
        const QString row = "          %1          %2      %3    %4     %5\n";
        QTest::newRow("English") << englishPrint << "192.168.1.1";
        QTest::newRow("Chinese, on-link tunnel route first") << chinesePrint << "192.168.3.1";
        QTest::newRow("tunnel halves before the physical route")
            << row.arg("0.0.0.0", "128.0.0.0", "10.8.0.1", "10.8.0.2", "6") + row.arg("0.0.0.0", "0.0.0.0", "10.0.0.138", "10.0.0.2", "35")
            << "10.0.0.138";
        // A real default route by destination and mask, yet through the tunnel's gateway. Using it
        // would send the server's own traffic back into the tunnel, so the answer is none.
        QTest::newRow("a leftover tunnel default route")
            << row.arg("0.0.0.0", "0.0.0.0", "10.8.0.1", "10.8.0.2", "1") << "";
        QTest::newRow("loopback and zero candidates are passed over")
            << row.arg("0.0.0.0", "0.0.0.0", "127.0.0.1", "127.0.0.1", "1") + row.arg("0.0.0.0", "0.0.0.0", "0.0.0.0", "192.168.1.5", "1")
                   + row.arg("0.0.0.0", "0.0.0.0", "192.168.8.1", "192.168.8.100", "50")
            << "192.168.8.1";
        QTest::newRow("a line naming a virtual adapter")
            << "  0.0.0.0  0.0.0.0  172.20.0.1  172.20.0.5  15  vEthernet (WSL)\n" + row.arg("0.0.0.0", "0.0.0.0", "192.168.1.1", "192.168.1.9", "25")
            << "192.168.1.1";
        // Destination and mask match a default route, but the line ends before a gateway, and the
        // search has to cope with the missing columns.
        QTest::newRow("two addresses only") << "0.0.0.0  0.0.0.0\n" << "";
        QTest::newRow("no route at all") << "Active Routes:\nNone\n" << "";
        QTest::newRow("empty") << "" << "";
    }
    void gatewaySearch()
    {
        QFETCH(QString, printed);
        QFETCH(QString, gateway);
        QCOMPARE(WindowsNetworkSetup::gatewayIn(printed).value_or(QString()), gateway);
    }

    void gatewaySearchOnTheSimulatedHost_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese, GBK") << true;
    }
    void gatewaySearchOnTheSimulatedHost()
    {
        QFETCH(bool, chinese);
        host().setLanguage(chinese ? SimulatedWindows::Language::Chinese : SimulatedWindows::Language::English);
        host().setGbkOutput(chinese);
        // The search runs again later while a tunnel may be up, so it is tried here on a table
        // that holds both the physical default route and the tunnel's halves.
        configure(); // the tunnel's halves are in the table now
        const CommandResult printed = host().runSync("route", {"print", "0.0.0.0"}, 1000ms);
        // Makes sure the tunnel's routes really are in the text; without them the next check would
        // pass without having skipped anything.
        QVERIFY(printed.stdOutText().contains("10.8.0.1"));
        QCOMPARE(WindowsNetworkSetup::gatewayIn(printed.stdOutText()), QString("192.168.1.1"));
    }

    void dnsPair_data()
    {
        // Keys and values alternate in one flat list, which dnsPair() stores two at a time.
        QTest::addColumn<QStringList>("settings"); // key, value, key, value...
        QTest::addColumn<bool>("duzErozu");
        QTest::addColumn<QStringList>("pair");
        const QStringList google{"8.8.8.8", "8.8.4.4"};
        QTest::newRow("nothing stored") << QStringList{} << false << google;
        QTest::newRow("google") << QStringList{"dns_provider", "google"} << false << google;
        QTest::newRow("cloudflare") << QStringList{"dns_provider", "cloudflare"} << false << QStringList{"1.1.1.1", "1.0.0.1"};
        QTest::newRow("opendns") << QStringList{"dns_provider", "opendns"} << false
                                 << QStringList{"208.67.222.222", "208.67.220.220"};
        QTest::newRow("quad9") << QStringList{"dns_provider", "quad9"} << false << QStringList{"9.9.9.9", "149.112.112.112"};
        // A provider name the client does not know falls back to the same pair as no setting at
        // all.
        QTest::newRow("unknown provider") << QStringList{"dns_provider", "nextdns"} << false << google;
        QTest::newRow("ad blocking wins") << QStringList{"dns_provider", "cloudflare"} << true
                                          << QStringList{"94.140.14.14", "94.140.15.15"};
        QTest::newRow("custom pair") << QStringList{"dns_provider", "custom", "custom_primary_dns", "9.9.9.10",
                                                    "custom_secondary_dns", "1.1.1.2"}
                                     << false << QStringList{"9.9.9.10", "1.1.1.2"};
        QTest::newRow("custom primary only") << QStringList{"dns_provider", "custom", "custom_primary_dns", "9.9.9.10"}
                                             << false << QStringList{"9.9.9.10", "8.8.4.4"};
        QTest::newRow("custom with a command") << QStringList{"dns_provider", "custom", "custom_primary_dns", "1.1.1.1 & calc"}
                                               << false << google;
        // The bad value is the second address here; with no first one stored either, both come
        // from the fallback pair.
        QTest::newRow("custom with a line break")
            << QStringList{"dns_provider", "custom", "custom_secondary_dns", "1.1.1.1\nroute delete 0.0.0.0"} << false << google;
        QTest::newRow("custom with a subexpression")
            << QStringList{"dns_provider", "custom", "custom_primary_dns", "$(Remove-Item C:\\)"} << false << google;
        // A name is not resolved, it counts as no address.
        QTest::newRow("custom host name") << QStringList{"dns_provider", "custom", "custom_primary_dns", "dns.example"}
                                          << false << google;
        QTest::newRow("custom with a leading zero") << QStringList{"dns_provider", "custom", "custom_primary_dns", "010.0.0.1"}
                                                    << false << google;
    }
    void dnsPair()
    {
        QFETCH(QStringList, settings);
        QFETCH(bool, duzErozu);
        QFETCH(QStringList, pair);
        // The bound i + 1 keeps the value's index inside the list; an empty list stores nothing.
        for (int i = 0; i + 1 < settings.size(); i += 2)
            _preferences->setString(settings.at(i), settings.at(i + 1));
        const DnsServerPair chosen = _setup->_getDnsServers(duzErozu);
        // The extra parentheses keep the preprocessor from splitting the braced list at its comma
        // into another macro argument.
        QCOMPARE((QStringList{chosen.primary, chosen.secondary}), pair);
    }

    void setUpRunsItsCommandsInOrder()
    {
        // Quad9's pair differs from the fallback pair, so the DNS checks below prove that the
        // stored setting was used.
        _preferences->setString("dns_provider", "quad9");
        configure();
        const QString index = QString::number(_tunnelIndex);
        QCOMPARE(awaitedCommands(),
                 (QStringList{"route print 0.0.0.0", "route print 203.0.113.7",
                              "route add 203.0.113.7 mask 255.255.255.255 192.168.1.1 metric 1", adapterListing(),
                              "route add 0.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1 IF " + index,
                              "route add 128.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1 IF " + index,
                              "netsh interface ip set dns name=Quorvia static 9.9.9.9"}));
        // The first server is set in the awaited part, the second is added in the background,
        // hence the polling for the full pair.
        QTRY_COMPARE(host().adapter("Quorvia")->dnsServers, (QStringList{"9.9.9.9", "149.112.112.112"}));
        QTRY_COMPARE(host().adapter("Quorvia")->metric, 1);
        QTRY_VERIFY(host().wasRun("ipconfig /flushdns"));
        QVERIFY(host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
        QVERIFY(host().hasRoute("128.0.0.0", "128.0.0.0", "10.8.0.1"));
        for (const QString& address : apiAddresses)
            QTRY_VERIFY(host().hasRoute(address, "255.255.255.255", "192.168.1.1"));
        // Polls because the log line may follow the route it reports; the two lines after it come
        // from the awaited part and are there already.
        QTRY_VERIFY(logged("API bypass route added: api3.test (203.0.113.23) via 192.168.1.1"));
        QVERIFY(logged("Adding split default routes via 10.8.0.1 on IF " + index + "..."));
        QVERIFY(logged("SUCCESS: VPN routing configured - all traffic should now go through VPN"));
        QCOMPARE(_ipv6Applied, 0);
    }

    void splitRoutesNameNoInterfaceWithoutAnIndex_data()
    {
        QTest::addColumn<int>("index");
        // Neither 0 nor -1 names an interface, so the commands have to go without their IF part.
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
    }
    void splitRoutesNameNoInterfaceWithoutAnIndex()
    {
        QFETCH(int, index);
        _tunnelIndex = index;
        configure();
        // Compares whole command lines, so a trailing "IF 0" or "IF -1" would fail here; wasRun(),
        // used elsewhere with the beginning of a command, would let it pass.
        QVERIFY(host().commandLines().contains("route add 0.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1"));
        QVERIFY(host().commandLines().contains("route add 128.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1"));
        QVERIFY(host().hasRoute("0.0.0.0", "128.0.0.0", "10.8.0.1"));
        QVERIFY(logged("Adding split default routes via 10.8.0.1..."));
    }

    void withoutAGatewayNoHostRoutesAreAdded()
    {
        // Only the search for the default route gets this answer; the other route commands work as
        // usual.
        host().addFault("route print 0.0.0.0", {.exitCode = 0, .outputText = "Active Routes:\nNone\n"});
        configure();
        QVERIFY(logged("No original gateway found, skipping server route and API bypass"));
        QVERIFY(host().wasRun("route add 0.0.0.0 mask 128.0.0.0"));
        // Waits for a background step, so that the checks for absent commands below do not simply
        // run too early.
        QTRY_VERIFY(host().wasRun("netsh interface ipv4 set interface Quorvia metric=1"));
        // The prefix covers the server's address and all three service addresses.
        QVERIFY(!host().wasRun("route add 203.0.113."));
        // Without a gateway the resolved addresses would have no use, so the names are not looked
        // up at all.
        QVERIFY(_platform->hostNameResolver().lookups().isEmpty());
    }

    // An address that never leaves through the gateway gets no host route, whether the server's
    // or a service domain's.
    void addressesOffTheNetworkGetNoHostRoute_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("api");
        QTest::newRow("loopback") << "127.0.0.10" << "127.0.0.1";
        QTest::newRow("multicast") << "224.0.0.1" << "224.0.0.1";
        QTest::newRow("unspecified") << "0.0.0.0" << "0.1.2.3";
        QTest::newRow("broadcast") << "255.255.255.255" << "240.0.0.9";
        QTest::newRow("the tunnel's own") << "10.8.0.1" << "10.8.0.7";
    }
    void addressesOffTheNetworkGetNoHostRoute()
    {
        QFETCH(QString, server);
        // Replaces the middle domain and leaves its neighbours as they were. The port shows that
        // only the host part of the URL is taken as the address.
        QFETCH(QString, api);
        // A service domain given as an address resolves to itself.
        PlatformContext::current().serviceDomains[1] = "https://" + api + ":8443";
        configure(false, false, server);
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        QVERIFY(!host().wasRun("route add " + server + " mask 255.255.255.255"));
        QVERIFY(!host().wasRun("route add " + api + " mask 255.255.255.255"));
        // One refused address must not end the work on the other domains.
        QVERIFY(host().hasRoute(apiAddresses.at(0), "255.255.255.255", "192.168.1.1"));
        // Exactly one line each: the refusal is reported, but once, and as a decision and not as a
        // failed add.
        QCOMPARE(_lines.filter("No server route for " + server + ": ").size(), 1);
        QCOMPARE(_lines.filter("No API bypass route for " + api + " (" + api + "): ").size(), 1);
        QVERIFY(_lines.filter("Warning: Failed to add").isEmpty());
        // Nothing was added for the server, so the restore deletes no route to it either.
        host().clearCommands();
        runTask(_setup->_restoreOriginalRouting(server));
        // Looks for both forms of the command, the bare one as a whole line and the one with a
        // mask by its beginning.
        QVERIFY(!host().commandLines().contains("route delete " + server));
        QVERIFY(!host().wasRun("route delete " + server + " mask 255.255.255.255"));
    }

    // The service domains' routes stay after a disconnect: the next connect finds them in place.
    void routesAlreadyInPlaceAreNoFailure()
    {
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        // Takes the server's route away and leaves the service domains' routes, which is the state
        // a second connect meets.
        runTask(_setup->_restoreOriginalRouting(serverIp));
        // Put in by hand and so not by this session: the second connect has to work with the route
        // and yet not count it as its own.
        host().routes().append(SimRoute{serverIp, "255.255.255.255", "192.168.1.1", host().adapterForAddress("192.168.1.1")->index, 1});
        // The first connect logged its own adds; only the second one's lines are to be judged.
        _lines.clear();
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        QVERIFY(logged("Server route already in place via 192.168.1.1: " + serverIp));
        QVERIFY(logged("API bypass route already in place: api3.test (203.0.113.23) via 192.168.1.1"));
        QVERIFY2(_lines.filter("Warning: Failed to add").isEmpty(), qPrintable(_lines.join('\n')));
        // The route that was in place before this session stays after it.
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QVERIFY(host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
    }

    // route.exe may add the route after the wait for it ended: it is taken for in place and
    // deleted through its gateway at the disconnect, and the disconnect reads it back (a delete
    // that exits 0 without effect is tried once more).
    void aServerRouteWhoseAddTimedOutIsGoneAfterTheDisconnect_data()
    {
        QTest::addColumn<bool>("firstDeleteWithoutEffect");
        QTest::newRow("deleted") << false;
        QTest::newRow("the first delete exits 0 without effect") << true;
    }
    void aServerRouteWhoseAddTimedOutIsGoneAfterTheDisconnect()
    {
        QFETCH(bool, firstDeleteWithoutEffect);
        WindowsNetworkSetup::Timings timings = shortTimings();
        // Far below the 60 s delay of the fault, so the wait ends long before route.exe would.
        timings.serverRoute = 200ms;
        _setup->setTimings(timings);
        host().addFault("route add " + serverIp + " mask 255.255.255.255", {.delay = 60s, .times = 1});
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        QVERIFY(host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1")); // in, though the add timed out
        // Set just before the restore and used up by one delete, so the second try takes effect.
        if (firstDeleteWithoutEffect)
            host().addFault("route delete " + serverIp, {.exitCode = 0, .times = 1});
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QVERIFY(!host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
        // Naming the gateway limits the delete to the route this session asked for; another route
        // to the same server through a different gateway would stay.
        QVERIFY(host().wasRun("route delete " + serverIp + " mask 255.255.255.255 192.168.1.1"));
        QVERIFY(logged("Server route removed."));
    }

    // The user's own host route to the server through the same gateway, there before the
    // connect: whatever the add answers (even a time-out, after which route.exe may have added
    // ours), it is never taken for this session's, and it stays after the disconnect.
    void theUsersOwnServerRouteStaysAfterTheDisconnect_data()
    {
        QTest::addColumn<bool>("addTimesOut");
        QTest::addColumn<bool>("tableSilentBefore"); // the read before the add gets no answer
        QTest::newRow("the add times out") << true << false;
        QTest::newRow("the add finds it in place") << false << false;
        // The hardest case: neither the table nor the add tells who put the route in, and in doubt
        // it counts as the user's.
        QTest::newRow("the table silent before, the add times out") << true << true;
    }
    void theUsersOwnServerRouteStaysAfterTheDisconnect()
    {
        QFETCH(bool, addTimesOut);
        QFETCH(bool, tableSilentBefore);
        // The set-up gets a copy for the same path, and the test reads through its own object what
        // was recorded there.
        const RestoreJournal journal(_folder.filePath(RestoreJournal::fileName), {});
        _setup->setJournal(std::make_shared<RestoreJournal>(journal));
        WindowsNetworkSetup::Timings timings = shortTimings();
        timings.serverRoute = 200ms;
        _setup->setTimings(timings);
        host().routes().append(SimRoute{serverIp, "255.255.255.255", "192.168.1.1", host().adapterForAddress("192.168.1.1")->index, 1});
        if (addTimesOut)
            host().addFault("route add " + serverIp + " mask 255.255.255.255", {.delay = 60s, .times = 1});
        // Hangs once, so the read before the add is the one that stays silent and later reads are
        // answered.
        if (tableSilentBefore)
            host().addFault("route print " + serverIp, {.hang = true, .times = 1});
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        // An entry here would make the next start delete the user's route after a crash, so
        // nothing may be recorded in any of the rows.
        QCOMPARE(journal.entry(RouteJournal::serverRouteKind), std::nullopt);
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QVERIFY(host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
        QVERIFY(!host().wasRun("route delete " + serverIp + " mask 255.255.255.255"));
        // The folder is shared with the tests that follow, and they use the same journal name.
        QFile::remove(journal.filePath());
    }

    // The route table silent before the server route's add, and the client killed during that
    // add: the next start cannot know the route was not there already, the user's own with the
    // same metric, so it leaves it and says so. Once the add said it put the route in, the route
    // is this client's and a crash after it is undone by the next start.
    void aServerRouteAddedWithTheTableSilentIsOursOnlyOnceAdded_data()
    {
        QTest::addColumn<bool>("usersRoute"); // the user's own host route to the server, there before
        QTest::addColumn<bool>("crashDuringTheAdd");
        QTest::newRow("the user's route, a crash during the add") << true << true;
        QTest::newRow("no route before, a crash during the add") << false << true;
        QTest::newRow("no route before, a crash once added") << false << false;
    }
    void aServerRouteAddedWithTheTableSilentIsOursOnlyOnceAdded()
    {
        QFETCH(bool, usersRoute);
        QFETCH(bool, crashDuringTheAdd);
        const QString journalPath = _folder.filePath(RestoreJournal::fileName);
        // Starts without a journal, so that whatever is read later was written by this run.
        QFile::remove(journalPath);
        _setup->setJournal(std::make_shared<RestoreJournal>(journalPath, [](const QString&) {}));
        WindowsNetworkSetup::Timings timings = shortTimings();
        timings.serverRoute = 200ms;
        _setup->setTimings(timings);
        const QString hostMask = QStringLiteral("255.255.255.255");
        if (usersRoute)
            host().routes().append(SimRoute{serverIp, hostMask, "192.168.1.1", host().adapterForAddress("192.168.1.1")->index, 1});
        host().addFault("route print " + serverIp, {.hang = true, .times = 1});
        QByteArray leftByTheCrash;
        host().onCommand(QRegularExpression("^route add " + QRegularExpression::escape(serverIp) + " "),
                         [&](SimulatedWindows&, const QString&) {
                             QFile file(journalPath);
                             if (crashDuringTheAdd && file.open(QIODevice::ReadOnly))
                                 leftByTheCrash = file.readAll();
                         });
        // The run goes on to its end even in the crash rows; the crash is played afterwards by
        // putting the earlier journal back.
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        if (!crashDuringTheAdd) {
            QFile file(journalPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            leftByTheCrash = file.readAll();
        }
        // Without this an empty journal would let the replay do nothing and some rows pass for the
        // wrong reason.
        QVERIFY(!leftByTheCrash.isEmpty());
        host().clearCommands();
        {
            // The journal as the dead client left it.
            QFile file(journalPath);
            // The finished run has changed the file since the copy was taken, so its content is
            // replaced as a whole.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(leftByTheCrash);
        }

        QStringList startLog;
        // A new object on the same path, as a newly started client would have, with nothing
        // remembered from the run above.
        const auto nextStart = std::make_shared<RestoreJournal>(journalPath, [](const QString&) {});
        QElapsedTimer clock;
        clock.start();
        runTask(nextStart->replay({RouteJournal::handlers(RouteJournal::serverRouteKind, _platform->hostPointer(), nextStart,
                                                          [&startLog](const QString& line) { startLog << line; })}));
        // The replay happens at start-up, so it may not hold the client up for long.
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        const bool ours = !crashDuringTheAdd;
        // Row by row: the user's route with a crash during the add stays; a route the client added
        // itself also stays when the crash came during the add, since the journal cannot tell the
        // two cases apart; with the add confirmed, it is removed.
        QCOMPARE(host().hasRoute(serverIp, hostMask, "192.168.1.1"), !ours && (usersRoute || crashDuringTheAdd));
        QCOMPARE(host().wasRun("route delete " + serverIp), ours);
        QCOMPARE(startLog.filter("left alone: the route table did not answer before their add").size(), ours ? 0 : 1);
        // The entry is settled in every row, also when the route is left alone, so a later start
        // does not come back to it.
        QVERIFY(!QFile::exists(journalPath));
    }

    // A delete that twice does nothing leaves the route recorded: the next start's replay of the
    // journal removes it and reads it back gone.
    void aServerRouteWhoseDeleteDoesNothingIsRemovedByTheNextStart()
    {
        const auto journal = std::make_shared<RestoreJournal>(_folder.filePath(RestoreJournal::fileName), [](const QString&) {});
        _setup->setJournal(journal);
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        // The record is kept per gateway, and the server is its one destination; the service
        // domains' routes are not part of it.
        QCOMPARE(RouteJournal::destinationsIn(*journal->entry(RouteJournal::serverRouteKind), "192.168.1.1"), QStringList{serverIp});
        // Has no limit on its use, so the restore's second try is without effect as well.
        host().addFault("route delete " + serverIp, {.exitCode = 0});
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QVERIFY(host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
        QVERIFY(logged("Warning: Failed to remove server route: still in place via 192.168.1.1; the restore journal keeps it "
                       "for the next start"));
        // The next start has to meet a host whose delete works again.
        host().clearFaults();

        // Two objects stand for the next start, this one and the copy the handler holds, both on
        // the file the old journal left.
        RestoreJournal nextStart(journal->filePath(), [](const QString&) {});
        runTask(nextStart.replay({RouteJournal::handlers(RouteJournal::serverRouteKind, _platform->hostPointer(),
                                                         std::make_shared<RestoreJournal>(nextStart), [](const QString&) {})}));
        QVERIFY(!host().hasRoute(serverIp, "255.255.255.255", "192.168.1.1"));
        QVERIFY(!QFile::exists(journal->filePath()));
    }

    void withoutAServerAddressOnlyTheTunnelRoutes()
    {
        configure(false, false, std::nullopt);
        // With no address to keep outside the tunnel the gateway is of no use, so neither the
        // default route nor the server's route is read.
        QVERIFY(!host().wasRun("route print"));
        QCOMPARE(host().commandLines().mid(0, 2), (QStringList{adapterListing(), "route add 0.0.0.0 mask 128.0.0.0 10.8.0.1 metric 1 IF "
                                                                                     + QString::number(_tunnelIndex)}));
    }

    void aFailedPrimaryDnsRunsNoSecondary()
    {
        host().addFault("netsh interface ip set dns", {.exitCode = 1, .outputText = "The configured DNS server is incorrect."});
        configure();
        // Waiting for these two shows that a DNS failure does not stop the later steps, and it
        // gives a wrongly started second DNS command time to appear.
        QTRY_VERIFY(host().wasRun("netsh interface ipv4 set interface Quorvia metric=1"));
        QTRY_VERIFY(host().wasRun("ipconfig /flushdns"));
        QVERIFY(!host().wasRun("netsh interface ip add dns"));
        // One warning in all, and netsh's own words are passed on to the log with it.
        QVERIFY(_lines.filter("Warning: Failed to set DNS servers: ").size() == 1);
        QVERIFY(_lines.filter("The configured DNS server is incorrect.").size() == 1);
        QVERIFY(logged("SUCCESS: VPN routing configured - all traffic should now go through VPN"));
    }

    void failingCommandsNeverStopTheSetUp()
    {
        // Matches every route command and stays in force, so the gateway search and both split
        // routes run into their time limits.
        host().addFault("route", {.hang = true});
        WindowsNetworkSetup::Timings timings = shortTimings();
        // Each hung command is waited for in full, so short limits keep the test quick. The server
        // route's limit needs no change, as that step is skipped without a gateway.
        timings.gatewaySearch = timings.splitRoute = 30ms;
        _setup->setTimings(timings);
        configure();
        QVERIFY(logged("No original gateway found, skipping server route and API bypass"));
        QVERIFY(logged("Route 0.0.0.0/1: timeout"));
        QVERIFY(logged("SUCCESS: VPN routing configured - all traffic should now go through VPN"));
    }

    void ipv6ProtectionOnRequest()
    {
        configure(true);
        QCOMPARE(_ipv6Applied, 1);
        // The restore callback runs because protection was applied in this session; the tests that
        // do not ask for it expect a count of 0.
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QCOMPARE(_ipv6Restored, 1);
    }

    // The user's default route is still there after the tunnel: the restore adds none of its
    // own; only one Windows lists but not as active is put back.
    void restorePutsTheNetworkBack_data()
    {
        QTest::addColumn<QString>("defaultRoute");
        QTest::newRow("default route active") << "active";
        QTest::newRow("default route only persistent") << "persistent";
        QTest::newRow("no gateway") << "none";
    }
    void restorePutsTheNetworkBack()
    {
        QFETCH(QString, defaultRoute);
        const bool gatewayFound = defaultRoute != "none";
        // The adapter from init() is taken out first, so that the snapshot shows the network as it
        // was before any tunnel.
        host().removeAdapter("Quorvia");
        const SimNetworkSnapshot before = host().snapshot();
        addTunnelAdapter();
        configure();
        // Waits for the background routes and the metric, so that none of these steps adds a
        // command after the list is cleared below.
        for (const QString& address : apiAddresses)
            QTRY_VERIFY(host().hasRoute(address, "255.255.255.255", "192.168.1.1"));
        QTRY_COMPARE(host().adapter("Quorvia")->metric, 1);
        host().removeAdapter("Quorvia"); // the adapter goes with its handle, before the restore
        if (!gatewayFound)
            host().addFault("route print 0.0.0.0", {.exitCode = 0, .outputText = "Active Routes:\nNone\n"});
        if (defaultRoute == "persistent")
            host().addFault("route print 0.0.0.0",
                            {.exitCode = 0,
                             .outputText = "Active Routes:\nNone\nPersistent Routes:\n  Network Address          Netmask  "
                                           "Gateway Address  Metric\n          0.0.0.0          0.0.0.0      192.168.1.1  "
                                           "Default\n"});
        // From here on the list holds the restore's commands alone.
        host().clearCommands();

        runTask(_setup->_restoreOriginalRouting(serverIp));

        // The split routes went with the adapter: none is deleted on another.
        QStringList expected{adapterListing(), "route delete 203.0.113.7 mask 255.255.255.255 192.168.1.1",
                             "route print 203.0.113.7", "route print 0.0.0.0"};
        // An active default route needs nothing more. One that is merely persistent is added again
        // through the gateway remembered from the connect. With none at all, the first adapter
        // that is up and is not a tunnel or loopback is restarted.
        if (defaultRoute == "persistent")
            expected << "route add 0.0.0.0 mask 0.0.0.0 192.168.1.1 metric 1";
        else if (!gatewayFound)
            expected << "powershell -NoProfile -NonInteractive -Command \"$adapter = Get-NetAdapter | Where-Object { "
                        "$_.Status -eq 'Up' -and $_.Name -ne 'OwlVPN' -and $_.Name -ne 'Quorvia' -and "
                        "$_.InterfaceDescription -notlike '*Loopback*' -and $_.InterfaceDescription -notlike '*Wintun*' } "
                        "| Select-Object -First 1; if ($adapter) { Write-Output \\\"Restarting adapter: "
                        "$($adapter.Name)\\\"; Restart-NetAdapter -Name $adapter.Name -Confirm:$false }\"";
        expected << "netsh interface ipv4 show interface" << "ipconfig /flushdns";
        // The full list is compared, which also shows that no DNS reset is sent: the tunnel
        // adapter it would apply to is gone.
        QCOMPARE(host().commandLines(), expected);
        QCOMPARE(host().commands().at(0).timeout, 3000ms);

        SimNetworkSnapshot after = host().snapshot();
        // The service domains' routes stay after a disconnect on purpose, so they are left out
        // before the two states are compared.
        after.routes.removeIf([this](const SimRoute& route) { return apiAddresses.contains(route.destination); });
        QVERIFY2(after == before, qPrintable(after.diff(before)));
        QCOMPARE(_ipv6Restored, 0); // never applied
        QVERIFY(logged("SUCCESS: Network settings restored."));
        // Once restored, nothing counts as changed, which is what makes a second restore do
        // nothing.
        QVERIFY(!_setup->hasChangedNetwork());
    }

    // Another VPN's split routes via 10.8.0.1 on its own adapter are not ours: the restore
    // deletes ours alone, whether the tunnel adapter went before it (as at a disconnect) or not.
    void anotherVpnsSplitRoutesStay_data()
    {
        QTest::addColumn<bool>("adapterGoneFirst");
        QTest::newRow("the tunnel adapter gone before the restore") << true;
        QTest::newRow("the tunnel adapter still there") << false;
    }
    void anotherVpnsSplitRoutesStay()
    {
        QFETCH(bool, adapterGoneFirst);
        host().removeAdapter("Quorvia");
        // Same subnet and same gateway as this client's tunnel, so destination, mask and gateway
        // are equal on both sides and the interface index alone tells the routes apart.
        const int theirs = host().addAdapter({.name = "OtherVpn", .kind = SimAdapterKind::Tunnel, .ipv4Address = "10.8.0.3",
                                              .ipv4Mask = "255.255.255.0", .dhcp = false}).index;
        for (const QString& half : {QStringLiteral("0.0.0.0"), QStringLiteral("128.0.0.0")})
            host().routes() << SimRoute{half, "128.0.0.0", "10.8.0.1", theirs, 1};
        const SimNetworkSnapshot before = host().snapshot();
        addTunnelAdapter();
        // Counts on the live table at each call, so one helper serves before and after the
        // restore.
        const auto onIndex = [this](int index) {
            return std::count_if(host().routes().cbegin(), host().routes().cend(),
                                 [index](const SimRoute& r) { return r.gateway == "10.8.0.1" && r.interfaceIndex == index; });
        };
        configure();
        QTRY_COMPARE(_setup->backgroundStepsRunning(), 0);
        // QCOMPARE wants both sides of one type, and std::count_if returns a signed size, hence
        // the qsizetype.
        QCOMPARE(onIndex(_tunnelIndex), qsizetype(2));
        if (adapterGoneFirst)
            host().removeAdapter("Quorvia");
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QCOMPARE(onIndex(_tunnelIndex), qsizetype(0));
        QCOMPARE(onIndex(theirs), qsizetype(2));
        // The earlier snapshot has no tunnel adapter, so it has to be gone before the comparison
        // in this row too.
        if (!adapterGoneFirst)
            host().removeAdapter("Quorvia");
        SimNetworkSnapshot after = host().snapshot();
        after.routes.removeIf([this](const SimRoute& route) { return apiAddresses.contains(route.destination); });
        QVERIFY2(after == before, qPrintable(after.diff(before)));
    }

    void restoreChangesNothingThisSessionDidNotSetUp()
    {
        // Before any set-up there is nothing to undo, even though a server address is passed in.
        runTask(_setup->_restoreOriginalRouting(serverIp));
        QCOMPARE(host().commandLines(), QStringList());
        configure();
        runTask(_setup->_restoreOriginalRouting(serverIp));
        host().clearCommands();
        // The first restore has cleared what the session recorded, so this one sends no command.
        runTask(_setup->_restoreOriginalRouting(std::nullopt)); // a second disconnect
        QCOMPARE(host().commandLines(), QStringList());
        QCOMPARE(_ipv6Restored, 0);
    }

    void dnsGoesBackToDhcpOnlyWhereThisClientSetIt()
    {
        // Adapter names are free text and may hold quotes, command separators or non-ASCII
        // letters. Their static DNS server shows whether the restore touched them.
        const QStringList hostile{"Wi-Fi \"x\" & calc", "LAN $(Remove-Item C:\\)", "Eth'0; shutdown", "以太网 2"};
        for (const QString& name : hostile)
            host().addAdapter({.name = name, .description = "Intel(R) Wi-Fi 6 AX201", .dnsServers = {"192.168.1.53"}, .dhcp = false});
        configure();
        // Waits for the second server, which is added in the background; arriving after the
        // restore, it would undo the reset to DHCP.
        QTRY_COMPARE(host().adapter("Quorvia")->dnsServers.size(), 2);
        runTask(_setup->_restoreOriginalRouting(serverIp)); // the adapter is still there this time
        QVERIFY(host().wasRun("netsh interface ip set dns name=Quorvia dhcp"));
        // The second server goes in through "add dns" and so is not counted here.
        QCOMPARE(host().countOf("netsh interface ip set dns"), 2); // the static one, and DHCP back
        QVERIFY(host().adapter("Quorvia")->dnsServers.isEmpty());
        QCOMPARE(host().adapter("Ethernet")->dnsServers, QStringList{"192.168.1.1"});
        for (const QString& name : hostile)
            QCOMPARE(host().adapter(name)->dnsServers, QStringList{"192.168.1.53"});
        // Covers all commands of both the set-up and the restore: adapters this client did not set
        // up are not named in any of them, so their names need no quoting.
        for (const SimulatedWindows::RecordedCommand& command : host().commands())
            for (const QString& name : hostile)
                QVERIFY2(!command.args.join('\n').contains(name), qPrintable(command.line()));
    }
};

// A class with Q_OBJECT in a .cpp file needs moc's output included after it, or its meta-object is
// missing at link time.
QV_REGISTER_TEST(WindowsNetworkSetupTest)
#include "WindowsNetworkSetupTest.moc"
