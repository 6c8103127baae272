/*
 * Exercises ConflictingAdapterDetector against a simulated Windows host. The text rules,
 * isConflictingAdapter() and entryFor(), are checked directly on "name|description" lines; the
 * detection tests add adapters to the host, run detect() and then read both conflictingAdapters()
 * and the collected log. The detector and its fallback interface list share one host, so both see
 * the same adapters. Host and log are renewed before each test, and adapters or faults have to be
 * in place before detect() runs.
 */
#include "services/engine/network/ConflictingAdapterDetector.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedNetworkInterfaces.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class ConflictingAdapterDetectorTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    QStringList _logged;

    SimulatedWindows& host() { return *_host; }
    bool logged(const QString& line) const { return _logged.contains(line); }
    // The log callback captures this and appends to _logged, so a detector must not outlive the
    // test object. Its host is the one init() made for the current row.
    ConflictingAdapterDetector detector()
    {
        return ConflictingAdapterDetector(_host, std::make_shared<SimulatedNetworkInterfaces>(_host),
                                          [this](const QString& line) { _logged << line; });
    }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        _logged.clear();
    }
    // Qt Test runs this after every test function and data row, so a command the simulated host
    // did not recognise fails the row that issued it.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults() { QCOMPARE(ConflictingAdapterDetector::Timings().listingTimeout, 6000ms); }

    // Matching ignores case, and "tap" needs more than a shared beginning: "tap0" and
    // "TAP-Windows" conflict, while "tapping" does not because letters follow. The client's own
    // name outranks the description, so "QUORVIA|TAP-Windows Adapter V9" passes although the same
    // description conflicts under "Ethernet 3".
    void whichTextsConflict_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("conflicting");
        QTest::newRow("TAP driver") << "Ethernet 3|TAP-Windows Adapter V9" << true;
        QTest::newRow("tap alone") << "tap0|" << true;
        QTest::newRow("TAP with a digit") << "TAP1|Virtual" << true;
        QTest::newRow("tap inside a word") << "Laptop LAN|Realtek PCIe GbE" << false;
        QTest::newRow("tapping") << "tapping|x" << false;
        QTest::newRow("WireGuard") << "wg-home|WireGuard Tunnel" << true;
        QTest::newRow("known word in any case") << "Cloudflare WARP|Cloudflare WARP Interface Tunnel" << true;
        QTest::newRow("our own, whatever its description") << "Quorvia-tun|Wintun Userspace Tunnel" << false;
        QTest::newRow("ours in capitals") << "QUORVIA|TAP-Windows Adapter V9" << false;
        QTest::newRow("a physical adapter") << "Ethernet|Intel(R) Ethernet Connection (7) I219-V" << false;
        QTest::newRow("the last known word") << "Velthorn VPN|Virtual" << true;
    }
    void whichTextsConflict()
    {
        QFETCH(QString, text);
        QFETCH(bool, conflicting);
        QCOMPARE(ConflictingAdapterDetector::isConflictingAdapter(text), conflicting);
        // Pins the size of the word list, so adding or removing a word has to be matched here.
        QCOMPARE(ConflictingAdapterDetector::knownConflictingWords().size(), 28);
    }

    // The part after the bar goes into parentheses once trimmed, and is dropped when it is empty
    // or repeats the name: "tap0|" and "tap0" both give "tap0", with no empty pair of brackets.
    void entriesNameTheAdapterAndItsDescription_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("entry");
        QTest::newRow("with description") << "Ethernet 3|TAP-Windows Adapter V9" << "Ethernet 3 (TAP-Windows Adapter V9)";
        QTest::newRow("empty description") << "tap0|" << "tap0";
        QTest::newRow("no bar") << "tap0" << "tap0";
        QTest::newRow("description equal to the name") << "ZeroTier One|ZeroTier One" << "ZeroTier One";
        QTest::newRow("description with blanks around") << "wg0|  WireGuard Tunnel  " << "wg0 (WireGuard Tunnel)";
    }
    void entriesNameTheAdapterAndItsDescription()
    {
        QFETCH(QString, line);
        QFETCH(QString, entry);
        QCOMPARE(ConflictingAdapterDetector::entryFor(line), entry);
    }

    void detectionListsTheUpAdaptersThatConflict()
    {
        host().addAdapter({.name = "Ethernet 3", .description = "TAP-Windows Adapter V9"});
        host().addAdapter({.name = "tap0", .description = ""});
        host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel"});
        // The text of this adapter would conflict by itself; its status is what keeps it out of
        // the expected list.
        host().addAdapter({.name = "wg0", .description = "WireGuard Tunnel", .status = "Disconnected"});
        ConflictingAdapterDetector found = detector();
        runTask(found.detect());
        QCOMPARE(found.conflictingAdapters(), (QStringList{"Ethernet 3 (TAP-Windows Adapter V9)", "tap0"}));
        QCOMPARE(host().commands().last().timeout, 6000ms);
        // The first four lines and the last are fixed exactly; whatever advice is logged between
        // them may change freely.
        QCOMPARE(_logged.mid(0, 4), (QStringList{"", "⚠⚠⚠ 检测到冲突的VPN/虚拟网络适配器 (Conflicting VPN adapters detected) ⚠⚠⚠",
                                                "  → Ethernet 3 (TAP-Windows Adapter V9)", "  → tap0"}));
        QCOMPARE(_logged.last(), "");

        // Each detection starts a new list.
        host().removeAdapter("Ethernet 3");
        host().removeAdapter("tap0");
        // Cleared so that the exact comparison below sees the second run alone. The client's own
        // adapter and the disconnected one are still present, so the success line also shows that
        // neither counts.
        _logged.clear();
        runTask(found.detect());
        QVERIFY(found.conflictingAdapters().isEmpty());
        QCOMPARE(_logged, QStringList{"✓ No conflicting VPN adapters detected"});
    }

    void withoutPowerShellTheInterfaceListDecides_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("PowerShell times out") << true;
        QTest::newRow("PowerShell exits with an error") << false;
    }
    void withoutPowerShellTheInterfaceListDecides()
    {
        QFETCH(bool, hangs);
        host().addAdapter({.name = "ZeroTier One [8056c2e21c]", .description = "ZeroTier Virtual Port", .ipv4Address = "10.147.17.5"});
        // Both faults make the PowerShell listing unusable, one by never answering and one by exit
        // code 1, and both must lead to the same fallback result.
        host().addFault("powershell", hangs ? SimulatedWindows::CommandFault{.hang = true}
                                            : SimulatedWindows::CommandFault{.exitCode = 1, .errorText = "Get-NetAdapter: not found"});
        ConflictingAdapterDetector found = detector();
        // Shortens the listing timeout from 6000ms, so the hanging row ends after about 50ms.
        found.setTimings({50ms});
        runTask(found.detect());
        // In the fallback the parentheses hold the IPv4 address instead of the driver description,
        // which tells the two sources apart.
        QCOMPARE(found.conflictingAdapters(), QStringList{"ZeroTier One [8056c2e21c] (10.147.17.5)"});
        // Comparing with hangs checks both directions: the timeout wording must appear in the
        // hanging row and must be absent when PowerShell exits with an error.
        QCOMPARE(logged("Get-NetAdapter failed, falling back to interface names: PowerShell timed out"), hangs);
    }
};

QV_REGISTER_TEST(ConflictingAdapterDetectorTest)
#include "ConflictingAdapterDetectorTest.moc"
