/*
 * Gives the tunnel's adapter its IPv4 address on a simulated Windows host and checks both the
 * host's final state and the exact commands issued. The fake Wintun puts an adapter on that host,
 * the object under test looks it up and addresses it through command lines, and its log lines land
 * in `_lines`. A case that needs a failure plants a fault on the start of a command line before
 * running the coroutine. After each case the session ends before the adapter closes, and a command
 * unknown to the simulation fails the case.
 */
#include "services/tunnel/WintunAdapterAddress.h"
#include "support/FakeWintun.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class WintunAdapterAddressTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    // Is given a bare pointer to the host, so it is declared after `_host` and destroyed before
    // it.
    std::unique_ptr<FakeWintun> _wintun;
    std::unique_ptr<WintunAdapterAddress> _address;
    QStringList _lines;
    // Both handles stay null in a case that creates nothing, and cleanup passes them on all the
    // same.
    WintunAdapterHandle _adapter = nullptr;
    WintunSessionHandle _session = nullptr;

    SimulatedWindows& host() { return *_host; }
    // Stops before the script's end, so counting and faults go by this part of the command, not by
    // the whole line.
    const QString lookupPrefix = "powershell -NoProfile -NonInteractive -Command \"$a = Get-NetAdapter -Name 'Quorvia'";
    const QString newAddressPrefix = "powershell -NoProfile -NonInteractive -Command \"Remove-NetIPAddress";

    // The adapter as Wintun makes it: present at once, Up once its session runs.
    int bringUpAdapter()
    {
        _adapter = _wintun->createAdapter(u"Quorvia", u"Owl");
        _session = _wintun->startSession(_adapter, 4194304);
        return host().adapter("Quorvia")->index;
    }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        _wintun = std::make_unique<FakeWintun>(_host.get());
        _lines.clear();
        _address = std::make_unique<WintunAdapterAddress>(_host, [this](const QString& line) { _lines << line; });
        WintunAdapterAddress::Timings timings;
        // Brings the second lookup after 20 ms instead of the default 400 ms; the other bounds
        // stay at two seconds so that a slow machine does not hit them.
        timings.lookupRetryPause = 20ms;
        timings.indexLookup = 2000ms;
        timings.newAddress = 2000ms;
        timings.netshFallback = 2000ms;
        _address->setTimings(timings);
    }

    void cleanup()
    {
        _wintun->endSession(_session);
        _wintun->closeAdapter(_adapter);
        _session = nullptr;
        _adapter = nullptr;
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void defaults()
    {
        const WintunAdapterAddress::Timings timings;
        QCOMPARE(timings.lookupRetryPause, 400ms);
        QCOMPARE(timings.indexLookup, 8000ms);
        QCOMPARE(timings.newAddress, 10000ms);
        QCOMPARE(timings.netshFallback, 8000ms);
    }

    void prefixLength_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("prefix");
        QTest::newRow("the tunnel's mask") << "255.255.255.0" << 24;
        QTest::newRow("host") << "255.255.255.255" << 32;
        // Zero is a real answer and must stay distinct from the fallback of 24.
        QTest::newRow("none") << "0.0.0.0" << 0;
        QTest::newRow("half") << "128.0.0.0" << 1;
        QTest::newRow("blanks around parts") << " 255. 255.0 .0" << 16;
        QTest::newRow("three parts") << "255.255.0" << 24;
        // Skipping the bad part would leave 16 bits, so 24 shows that a malformed mask falls back
        // as a whole.
        QTest::newRow("a word") << "255.255.x.0" << 24;
        QTest::newRow("empty") << "" << 24;
        // 511 has nine one-bits, so the parts add up to 8 + 8 + 8 + 9 = 33, more than a prefix can
        // hold.
        QTest::newRow("more than 32 bits") << "255.255.255.511" << 24;
    }
    void prefixLength()
    {
        QFETCH(QString, mask);
        QFETCH(int, prefix);
        QCOMPARE(WintunAdapterAddress::maskToPrefixLength(mask), prefix);
    }

    void givesTheLiveAdapterItsAddress()
    {
        const int index = bringUpAdapter();
        QCOMPARE(runTask(_address->configure()), index);
        QCOMPARE(host().adapter("Quorvia")->ipv4Address, "10.8.0.2");
        QCOMPARE(host().adapter("Quorvia")->ipv4Mask, "255.255.255.0");
        QCOMPARE(host().countOf(lookupPrefix), 1);
        QCOMPARE(host().countOf(newAddressPrefix), 1);
        // Being the last command also shows that no netsh fallback followed the cmdlet's success.
        QVERIFY(host().commandLines().last().contains(
            QString("New-NetIPAddress -InterfaceIndex %1 -IPAddress '10.8.0.2' -PrefixLength 24 -ErrorAction Stop").arg(index)));
        QVERIFY(_lines.contains(QString("Successfully configured \"Quorvia\" (ifIndex=%1) with IP 10.8.0.2/24").arg(index)));
    }

    void aTunnelAdapterUnderAnotherNameIsFoundByItsDescription()
    {
        const int index = host().addAdapter({.name = "Local Area Connection 4", .description = "Wintun Userspace Tunnel",
                                             .kind = SimAdapterKind::Tunnel}).index;
        QCOMPARE(runTask(_address->resolveLiveAdapterIndex()), index);
    }

    void noLiveAdapterAfterTheSecondLookup()
    {
        _adapter = _wintun->createAdapter(u"Quorvia", u"Owl"); // no session: never Up
        QCOMPARE(runTask(_address->configure()), -1);
        // One retry is the limit: after two empty lookups it gives up with -1, before any address
        // command.
        QCOMPARE(host().countOf(lookupPrefix), 2);
        QVERIFY(!host().wasRun(newAddressPrefix));
        QVERIFY(_lines.contains("ERROR: Could not locate a live \"Quorvia\" adapter to configure"));
    }

    void theSecondLookupFindsAnAdapterThatCameUpLate()
    {
        const int index = bringUpAdapter();
        // Exit code 0 with a blank line is a lookup that ran and found nothing. Limited to one
        // time, it lets the second lookup reach the simulated adapter.
        host().addFault(lookupPrefix, {.exitCode = 0, .outputText = "\n", .times = 1});
        QCOMPARE(runTask(_address->configure()), index);
        QCOMPARE(host().countOf(lookupPrefix), 2);
    }

    void aLookupThatHangsCountsAsNone()
    {
        bringUpAdapter();
        host().addFault(lookupPrefix, {.hang = true});
        // Replaces the whole set of timings: fields not named here return to their defaults, not
        // to the values of init.
        _address->setTimings({.lookupRetryPause = 1ms, .indexLookup = 30ms});
        QCOMPARE(runTask(_address->resolveLiveAdapterIndex()), -1);
        QVERIFY(_lines.contains("Adapter index lookup failed: PowerShell timed out"));
    }

    void netshTakesOverWhenTheCmdletFails()
    {
        const int index = bringUpAdapter();
        host().addFault(newAddressPrefix, {.exitCode = 1, .errorText = "New-NetIPAddress : Access denied"});
        QCOMPARE(runTask(_address->configure()), index);
        // The fallback addresses the adapter by name and takes the dotted mask, where the cmdlet
        // takes the index and the prefix length.
        QCOMPARE(host().commandLines().last(), "netsh interface ip set address name=Quorvia static 10.8.0.2 255.255.255.0");
        QCOMPARE(host().adapter("Quorvia")->ipv4Address, "10.8.0.2");
        QVERIFY(_lines.contains("New-NetIPAddress failed (New-NetIPAddress : Access denied); retrying via netsh name=Quorvia..."));
    }

    void bothAddressCommandsFailing()
    {
        bringUpAdapter();
        host().addFault(newAddressPrefix, {.exitCode = 1, .errorText = "denied"});
        // netsh's message comes on standard output, unlike the cmdlet's error text above, and
        // still has to reach the logged error.
        host().addFault("netsh interface ip set address", {.exitCode = 1, .outputText = "The parameter is incorrect."});
        QCOMPARE(runTask(_address->configure()), -1);
        QVERIFY(_lines.contains("ERROR: Failed to set IP on \"Quorvia\": The parameter is incorrect."));
        QVERIFY(host().adapter("Quorvia")->ipv4Address.isEmpty());
    }
};

QV_REGISTER_TEST(WintunAdapterAddressTest)
#include "WintunAdapterAddressTest.moc"
