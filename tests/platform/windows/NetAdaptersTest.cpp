/*
 * Checks how NetAdapters queries network adapters through PowerShell: listing those that are up,
 * and finding an index by name or by description. The host is new for each test and answers the
 * scripts from its simulated adapters. A lookup that finds nothing gives no index, and one that
 * timed out also carries an error.
 */
#include "platform/windows/NetAdapters.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class NetAdaptersTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    NetAdapters adapters() const { return NetAdapters(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void listsTheAdaptersThatAreUp()
    {
        SimAdapter tap{.name = "Ethernet 3", .description = "TAP-Windows Adapter V9"};
        host().addAdapter(tap);
        // Disconnected, so it must be missing from the lines below.
        SimAdapter down{.name = "Wi-Fi", .description = "Intel(R) Wi-Fi 6 AX201", .status = "Disconnected"};
        host().addAdapter(down);
        const NetAdapters::UpListing listing = runTask(adapters().upAdapters(6000ms));
        QVERIFY(listing.ran);
        QCOMPARE(listing.exitCode, 0);
        // Each line is name, bar, description. The first adapter is one the host has from the
        // start.
        QCOMPARE(listing.lines, (QStringList{"Ethernet|Intel(R) Ethernet Connection (7) I219-V",
                                             "Ethernet 3|TAP-Windows Adapter V9"}));
        QCOMPARE(host().commands().last().args,
                 (QStringList{"-NoProfile", "-NonInteractive", "-Command", NetAdapters::upAdaptersScript()}));
        QCOMPARE(host().commands().last().timeout, 6000ms);
    }

    void aListingThatCannotRunSaysWhy()
    {
        host().addFault("powershell", {.hang = true});
        const NetAdapters::UpListing late = runTask(adapters().upAdapters(50ms));
        QVERIFY(!late.ran);
        QCOMPARE(late.error, "PowerShell timed out");
        host().clearFaults();
        host().addFault("powershell", {.exitCode = 1, .errorText = "Get-NetAdapter : not recognized"});
        const NetAdapters::UpListing failed = runTask(adapters().upAdapters(2000ms));
        // "ran" only says that PowerShell finished; a caller has to check the exit code as well.
        QVERIFY(failed.ran);
        QCOMPARE(failed.exitCode, 1);
        QVERIFY(failed.lines.isEmpty());
    }

    void interfaceIndexOfANamedAdapter()
    {
        const int index = host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel"}).index;
        QCOMPARE(runTask(adapters().interfaceIndexOf("Quorvia-tun", 5000ms)).index, std::optional<int>(index));
        QCOMPARE(runTask(adapters().interfaceIndexOf("Nowhere", 5000ms)).index, std::nullopt);
        const NetAdapters::IndexLookup late = [&] {
            // Added last, because the two lookups above need a PowerShell that answers.
            host().addFault("powershell", {.hang = true});
            return runTask(adapters().interfaceIndexOf("Quorvia-tun", 50ms));
        }();
        QCOMPARE(late.index, std::nullopt);
        QCOMPARE(late.error, "PowerShell timed out");
    }

    void theLiveAdapterByNameElseByDescription()
    {
        const QStringList patterns{"*Owl Tunnel*", "*Wintun*"};
        QCOMPARE(runTask(adapters().liveAdapterIndex("Quorvia", patterns, 2000ms)).index, std::nullopt);
        const int other = host().addAdapter({.name = "Local Area Connection 2", .description = "Wintun Userspace Tunnel"}).index;
        // No adapter is called Quorvia, so the description decides: it matches *Wintun*.
        QCOMPARE(runTask(adapters().liveAdapterIndex("Quorvia", patterns, 2000ms)).index, std::optional<int>(other));
        const int own = host().addAdapter({.name = "Quorvia", .description = "Owl Tunnel", .status = "Disconnected"}).index;
        // The adapter with the right name is down, so the one found by description still wins.
        QCOMPARE(runTask(adapters().liveAdapterIndex("Quorvia", patterns, 2000ms)).index, std::optional<int>(other));
        host().adapterByIndex(own)->status = "Up";
        // Once it is up, the name goes before any description.
        QCOMPARE(runTask(adapters().liveAdapterIndex("Quorvia", patterns, 2000ms)).index, std::optional<int>(own));
        QVERIFY(NetAdapters::liveAdapterIndexScript("a'b", patterns).startsWith("$a = Get-NetAdapter -Name 'a''b' "));
    }

    void aNameIsQuotedForPowerShell()
    {
        const QString script = NetAdapters::interfaceIndexScript("x'; Remove-Item C:\\ -Recurse; '");
        // Each quote in the name is doubled, so the text stays inside the string and is never run.
        // The last doubled quote and the closing one make three in a row.
        QVERIFY(script.contains("$_.Name -eq 'x''; Remove-Item C:\\ -Recurse; ''' -or"));
        // The quoted name also has to find its adapter, not merely be harmless.
        host().addAdapter({.name = "O'Brien's LAN"});
        QVERIFY(runTask(adapters().interfaceIndexOf("O'Brien's LAN", 5000ms)).index);
    }
};

QV_REGISTER_TEST(NetAdaptersTest)
#include "NetAdaptersTest.moc"
