/*
 * Runs ChinaIpRoutes against a simulated Windows host, from reading the address list through
 * adding coarse and detailed routes to removing them. Detailed routes go in by netsh, then by
 * PowerShell, then by route.exe batches, and a test reaches a later stage by adding faults to
 * host() that make the earlier ones fail. init() prepares a fresh journal, a list of 100 ranges
 * and the snapshot _before, which many tests compare with the host after removal. The parsed list
 * is cached for the process, so a changed asset counts only after clearCidrCache().
 */
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/ProcessMemory.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Makes the simulated command end with this code, at once or after the delay. Code 0 is useful
// too: the command then claims success without having done anything.
SimulatedWindows::CommandFault exitingWith(int code, Millis delay = Millis(0))
{
    SimulatedWindows::CommandFault fault;
    fault.exitCode = code;
    fault.delay = delay;
    return fault;
}

// The command gives no answer, so the caller gets on only by its time limit or by abort().
SimulatedWindows::CommandFault hanging()
{
    SimulatedWindows::CommandFault fault;
    fault.hang = true;
    return fault;
}

// n detailed ranges, none of them a coarse block.
QStringList detailedRanges(int n)
{
    QStringList ranges;
    for (int i = 0; i < n; ++i)
        ranges << QStringLiteral("36.%1.%2.0/24").arg(i / 200).arg(i % 200);
    return ranges;
}
} // namespace

class ChinaIpRoutesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Taken in init() before the test adds anything. It is both the expected state after a removal
    // and the source from which cleanup() restores the routes.
    SimNetworkSnapshot _before;
    // A new folder per test keeps journal entries from reaching the next one. It is declared
    // before _journal, so on destruction the journal goes first.
    std::unique_ptr<QTemporaryDir> _journalFolder;
    // installer() does not attach it; tests about recording call setJournal() themselves.
    std::shared_ptr<RestoreJournal> _journal;

    SimulatedWindows& host() { return _platform->host(); }
    QString assetFile() const { return _platform->paths().assetsDir() + "/data/chnroute.txt"; }

    // Cuts limits of seconds and minutes to under a second, so a hanging command does not hold up
    // the run. The batch sizes keep their defaults of 32 for adding and 128 for deleting.
    ChinaIpRoutes::Timings shortTimings() const
    {
        ChinaIpRoutes::Timings timings;
        timings.routeCommand = 300ms;
        timings.interfaceIndex = 300ms;
        timings.netshBulk = 600ms;
        timings.powerShellBulk = 600ms;
        timings.removal = 300ms;
        return timings;
    }

    // The default gateway already has routes on the simulated host, so its interface can be looked
    // up. Timings passed in replace the whole set, which is why callers start from shortTimings()
    // and change single fields.
    std::shared_ptr<ChinaIpRoutes> installer(const QString& gateway = "192.168.1.1",
                                             std::optional<ChinaIpRoutes::Timings> timings = std::nullopt)
    {
        return ChinaIpRoutes::create(gateway, _platform->hostPointer(),
                                     std::make_shared<FixedPaths>(FixedPaths::under(_platform->root())),
                                     timings.value_or(shortTimings()));
    }

    void writeAsset(const QStringList& lines)
    {
        EngineTestAssets::writeFile(assetFile(), lines.join("\n").toUtf8());
        // Without this a list read earlier in the process would be used instead of the one just
        // written.
        ChinaIpRoutes::clearCidrCache();
    }

    QStringList journaled(const QString& gateway) const
    {
        QStringList destinations = RouteJournal(_journal).recorded(RouteJournal::chinaRoutesKind, gateway);
        destinations.sort();
        return destinations;
    }

    // Adds up booleans, so a route counts only when gateway and metric both match. Metric 10 is
    // the one ChinaIpRoutes gives its routes, which separates them from routes with another
    // metric.
    int routesVia(const QString& gateway, int metric) const
    {
        int count = 0;
        for (const SimRoute& route : _platform->host().routes())
            count += route.gateway == gateway && route.metric == metric;
        return count;
    }

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    void init()
    {
        _journalFolder = std::make_unique<QTemporaryDir>();
        _journal = std::make_shared<RestoreJournal>(_journalFolder->filePath(RestoreJournal::fileName), [](const QString&) {});
        // The host is shared by the tests. Faults left on it would break the next test, and old
        // commands would be counted by countOf() and found by wasRun().
        host().clearFaults();
        host().clearCommands();
        writeAsset(detailedRanges(100));
        _before = host().snapshot();
    }

    void cleanup()
    {
        // A command line the simulation does not know fails the test here, so new command syntax
        // also has to be taught to SimulatedWindows.
        QCOMPARE(host().unknownCommands(), QStringList());
        // The bulk paths' temporary files are gone whatever happened.
        QCOMPARE(QDir(_platform->paths().temporaryDir()).entryList(QDir::Files), QStringList());
        host().clearFaults();
        // Puts the routes back directly, without commands, because some tests leave routes behind
        // on purpose.
        host().routes() = _before.routes;
    }

    void defaultsAndFixedLists()
    {
        // The other tests shorten the limits, so the real defaults are checked here and nowhere
        // else.
        const ChinaIpRoutes::Timings timings;
        QCOMPARE(timings.routeCommand, 2000ms);
        QCOMPARE(timings.interfaceIndex, 10000ms);
        QCOMPARE(timings.netshBulk, 90000ms);
        QCOMPARE(timings.powerShellBulk, 150000ms);
        QCOMPARE(timings.removal, 15000ms);
        QCOMPARE(timings.addBatch, 32);
        QCOMPARE(timings.deleteBatch, 128);
        // Later tests rely on this number when they count routes, route add commands and journal
        // entries.
        QCOMPARE(ChinaIpRoutes::coarseBlocks().size(), 47);
        QCOMPARE(ChinaIpRoutes::coarseBlocks().first(), "1.0.0.0/8");
        QCOMPARE(ChinaIpRoutes::coarseBlocks().last(), "223.0.0.0/8");
        QCOMPARE(ChinaIpRoutes::fallbackCidrs().size(), 13);
        // Prefix 0 is the edge case of the mask arithmetic, since shifting a 32-bit value by 32 is
        // undefined in C++. At the other end, /32 sets each bit.
        QCOMPARE(ChinaIpRoutes::cidrToNetmask(0), "0.0.0.0");
        QCOMPARE(ChinaIpRoutes::cidrToNetmask(8), "255.0.0.0");
        // A prefix off the octet border: 8 bits fill the first octet and the remaining 4 give
        // 11110000, which is 240.
        QCOMPARE(ChinaIpRoutes::cidrToNetmask(12), "255.240.0.0");
        QCOMPARE(ChinaIpRoutes::cidrToNetmask(32), "255.255.255.255");
    }

    void theAddressList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("logged");
        // The five malformed lines are the prefixes 123 and 33, the octet "x", the line without a
        // prefix and the octet 999. The comment and the blank line are not counted, and spaces
        // around a range are trimmed.
        QTest::newRow("comments, blanks, bad lines")
            << QStringList{"# mainland ranges", "", "  1.0.1.0/24  ", "1.0.2.0/123", "1.0.3.x/24", "1.0.4.0", "999.0.0.0/8",
                           "1.0.8.0/33", "1.0.32.0/19"}
                   .join("\n")
            << QStringList{"1.0.1.0/24", "1.0.32.0/19"} << "[ChinaRoutes] Skipped 5 malformed ranges in the asset";
        // The carriage return must not stay attached to a range, and a line holding nothing else
        // counts as blank.
        QTest::newRow("CRLF line ends") << "# list\r\n1.0.1.0/24\r\n\r\n1.0.2.0/23\r\n" << QStringList{"1.0.1.0/24", "1.0.2.0/23"}
                                        << "[ChinaRoutes] Loaded 2 CIDRs from asset";
        QTest::newRow("duplicates and ranges inside others")
            << "1.0.1.0/24\n1.0.0.0/16\n1.0.1.0/24\n1.0.32.0/19\n2.0.0.0/8\n2.1.0.0/16\n1.1.0.0/16\n"
            << QStringList{"1.0.0.0/16", "2.0.0.0/8", "1.1.0.0/16"}
            << "[ChinaRoutes] Left out 4 ranges of the asset that repeat or lie inside another";
        QTest::newRow("an octet above 255, a prefix above 32, host bits set")
            << "1.0.256.0/24\n1.0.1.0/33\n1.0.1.5/24\n01.0.1.0/24\n1.0.2.0/24\n" << QStringList{"1.0.2.0/24"}
            << "[ChinaRoutes] Skipped 4 malformed ranges in the asset";
        // Such a range would pull a large part of the address space, or all of it, past the
        // tunnel. The limit includes /8 itself, and these lines are counted apart from the
        // malformed ones.
        QTest::newRow("a prefix shorter than /8") << "0.0.0.0/0\n0.0.0.0/1\n128.0.0.0/1\n36.0.0.0/7\n36.0.0.0/8\n"
                                                  << QStringList{"36.0.0.0/8"}
                                                  << "[ChinaRoutes] Skipped 4 ranges wider than /8 in the asset";
        QTest::newRow("only comments") << "# nothing\n\n   " << ChinaIpRoutes::fallbackCidrs()
                                       << "[ChinaRoutes] Asset parsed but contained no CIDRs; using fallback";
        // Here lines exist but none is kept. The result is the same as for an empty file, so the
        // caller still gets ranges to install.
        QTest::newRow("only bad lines") << "0.0.0.0/0\nnot a range\r\n" << ChinaIpRoutes::fallbackCidrs()
                                        << "[ChinaRoutes] Asset parsed but contained no CIDRs; using fallback";
        QTest::newRow("empty") << "" << ChinaIpRoutes::fallbackCidrs()
                               << "[ChinaRoutes] Asset parsed but contained no CIDRs; using fallback";
    }
    void theAddressList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(QString, logged);
        EngineTestAssets::writeFile(assetFile(), text.toUtf8());
        // The asset is written directly and not by writeAsset(), because the row needs its exact
        // line ends; the cache therefore has to be cleared by hand.
        ChinaIpRoutes::clearCidrCache();
        ConsoleCapture console(false);
        QCOMPARE(ChinaIpRoutes::loadChinaCidrs(_platform->paths()), expected);
        QVERIFY2(console.contains(logged), qPrintable(console.text()));
        // Read once per process.
        EngineTestAssets::writeFile(assetFile(), "2.0.0.0/8\n");
        // The cache was not cleared after the second write, so getting the first list again shows
        // that the file was not read anew.
        QCOMPARE(ChinaIpRoutes::loadChinaCidrs(_platform->paths()), expected);
    }

    void anUnreadableAssetGivesTheFallback()
    {
        // The file has to go first, since a folder cannot be created under a name a file already
        // has.
        QFile::remove(assetFile());
        QVERIFY(QDir().mkpath(assetFile())); // a folder where the file should be
        ChinaIpRoutes::clearCidrCache();
        ConsoleCapture console(false);
        QCOMPARE(ChinaIpRoutes::loadChinaCidrs(_platform->paths()), ChinaIpRoutes::fallbackCidrs());
        QVERIFY(console.contains("[ChinaRoutes] Failed to load chnroute asset: "));
        // The folder must be gone before the next init(), whose writeAsset() puts a file at this
        // path.
        QVERIFY(QDir(assetFile()).removeRecursively());
    }

    void aMissingAssetGivesTheFallback()
    {
        QFile::remove(assetFile());
        ChinaIpRoutes::clearCidrCache();
        ConsoleCapture console(false);
        QCOMPARE(ChinaIpRoutes::loadChinaCidrs(_platform->paths()), ChinaIpRoutes::fallbackCidrs());
        QVERIFY(console.text().contains("[ChinaRoutes] Failed to load chnroute asset: "));
    }

    // A list far above the bound (the shipped one is about 100 KB) is refused unread, as an
    // unreadable one: the fallback, the reason in the log, no time or memory spent on it.
    void aListAboveTheBoundIsRefusedUnread()
    {
        QByteArray big;
        for (int i = 0; big.size() <= 5 * 1024 * 1024; ++i)
            big += QByteArray::number(1 + i % 200) + ".0." + QByteArray::number(i / 200 % 256) + ".0/24\n";
        EngineTestAssets::writeFile(assetFile(), big);
        // Drops the test's own copy before the memory baseline is taken.
        big = QByteArray();
        ChinaIpRoutes::clearCidrCache();
        ConsoleCapture console(false);
        const qint64 before = ProcessMemory::residentBytes();
        // The peak would otherwise still include the building of the list above.
        ProcessMemory::resetPeak();
        QElapsedTimer took;
        took.start();
        QCOMPARE(ChinaIpRoutes::loadChinaCidrs(_platform->paths()), ChinaIpRoutes::fallbackCidrs());
        QVERIFY2(took.elapsed() < TestBounds::allowMs(50), qPrintable(QString::number(took.elapsed())));
        // The allowance of 2 MiB is less than half of the file, so reading it into memory would go
        // over it.
        QVERIFY2(ProcessMemory::peakBytes() - before < 2 * 1024 * 1024, qPrintable(QString::number(ProcessMemory::peakBytes() - before)));
        QVERIFY2(console.contains("[ChinaRoutes] Failed to load chnroute asset: the file is larger than 4194304 bytes; using fallback"),
                 qPrintable(console.text()));
    }

    void coarseThenDetailedByNetshThenRemoved()
    {
        const auto routes = installer();
        QVERIFY(runTask(routes->addCoarseChinaRoutes()));
        // The coarse step runs one route.exe command per block, unlike the single bulk call for
        // the detailed ranges further down.
        QCOMPARE(host().countOf("route add"), 47);
        QVERIFY(host().wasRun("route add 1.0.0.0 mask 255.0.0.0 192.168.1.1 metric 10"));
        QCOMPARE(routesVia("192.168.1.1", 10), 47);

        ConsoleCapture console(false);
        QVERIFY(runTask(routes->addChinaRoutes()));
        QVERIFY(console.contains("[ChinaRoutes] Installed 100/100 detailed routes (netsh bulk)"));
        // The interface behind the gateway is looked up by PowerShell before netsh is used, so a
        // PowerShell command appears even when netsh does the work.
        QVERIFY(host().wasRun("powershell -NoProfile -NonInteractive -Command \"(Get-NetRoute -AddressFamily IPv4"));
        // One call takes all 100 ranges, because netsh -f runs a file of commands.
        QCOMPARE(host().countOf("netsh -f"), 1);
        // The coarse blocks went once the detailed ranges were in.
        QCOMPARE(routesVia("192.168.1.1", 10), 100);
        QCOMPARE(routes->installedRoutes(), detailedRanges(100));
        QVERIFY(host().hasRoute("36.0.5.0", "255.255.255.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0"));

        runTask(routes->removeChinaRoutes());
        // The whole host state is compared, not just a route count, so a route removed by mistake
        // would show as well.
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
        QVERIFY(routes->installedRoutes().isEmpty());
    }

    void netshFailedLinesAreCountedButEveryRangeRecorded()
    {
        // Three ranges are there already: netsh prints three error lines.
        const QStringList ranges = detailedRanges(100);
        // Placed on the host directly, so no command is recorded for them. With three of 100
        // refused, the log says 97.
        for (int i : {3, 40, 77})
            host().routes() << SimRoute{ranges.at(i).section('/', 0, 0), "255.255.255.0", "192.168.1.1", 12, 10, false};
        const auto routes = installer();
        ConsoleCapture console(false);
        QVERIFY(runTask(routes->addChinaRoutes()));
        QVERIFY(console.contains("[ChinaRoutes] Installed 97/100 detailed routes (netsh bulk)"));
        // The three that netsh refused are recorded too, so a later removal covers them.
        QCOMPARE(routes->installedRoutes().size(), 100);
    }

    void noRouteViaTheGatewayFallsThroughToBatches()
    {
        // 192.168.1.77 is on the Ethernet subnet but no route uses it yet.
        ChinaIpRoutes::Timings timings = shortTimings();
        // With 40 ranges this makes one batch of 32 and one of 8, so the last, partly filled batch
        // is covered.
        timings.addBatch = 32;
        const auto routes = installer("192.168.1.77", timings);
        // Replaces the 100 ranges from init(); it must happen before addChinaRoutes() loads the
        // list.
        writeAsset(detailedRanges(40));
        ConsoleCapture console(false);
        QVERIFY(runTask(routes->addChinaRoutes()));
        QVERIFY(console.contains("[ChinaRoutes] netsh bulk: could not resolve interface for 192.168.1.77"));
        QVERIFY(console.contains("[ChinaRoutes] Bulk add unavailable; falling back to route.exe batches"));
        QVERIFY(console.contains("[ChinaRoutes] Installed 40/40 detailed routes (0 failed)"));
        // Without an interface netsh is not even started, so the failure lies in the lookup and
        // not in the command.
        QVERIFY(!host().wasRun("netsh -f"));
        QCOMPARE(routesVia("192.168.1.77", 10), 40);
        runTask(routes->removeChinaRoutes());
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
    }

    void netshFailingFallsBackToPowerShell()
    {
        host().addFault("netsh -f", exitingWith(1));
        const auto routes = installer();
        ConsoleCapture console(false);
        QVERIFY(runTask(routes->addChinaRoutes()));
        QVERIFY(console.contains("[ChinaRoutes] netsh bulk exited 1"));
        QVERIFY(console.contains("[ChinaRoutes] Installed 100/100 detailed routes (bulk)"));
        // The interface lookup is a PowerShell command too, so the bulk script is the last one,
        // and its text is the last argument.
        const QString script = host().commandsStartingWith("powershell").last().args.last();
        // The gateway goes into the script as a single-quoted string, which is why a gateway that
        // is no address is refused earlier; see aGatewayThatIsNoAddressRunsNothing().
        QVERIFY(script.startsWith("$gw='192.168.1.1';"));
        QCOMPARE(routesVia("192.168.1.1", 10), 100);
        runTask(routes->removeChinaRoutes());
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
    }

    // The route.exe fallback records exactly what may be in: what went in, what got no answer,
    // and what a failed replay left; a refused route (the user's own) is not recorded, so the
    // replay never deletes it.
    void batchAddsJournalExactlyTheRoutesThatMayBeIn()
    {
        ChinaIpRoutes::Timings timings = shortTimings();
        // Splits the 20 ranges into batches of 8, 8 and 4, so the results of several batches have
        // to be put together.
        timings.addBatch = 8;
        const auto routes = installer("192.168.1.77", timings);
        routes->setJournal(_journal);
        writeAsset(detailedRanges(20));
        // Both routes make route.exe refuse the add. What tells them apart is that the journal
        // names the second one, through the record below.
        host().routes() << SimRoute{"36.0.3.0", "255.255.255.0", "192.168.1.77", 12, 5, false}   // the user's own
                        << SimRoute{"36.0.4.0", "255.255.255.0", "192.168.1.77", 12, 10, false}; // a failed replay's
        RouteJournal(_journal).record(RouteJournal::chinaRoutesKind, "192.168.1.77", {"36.0.4.0/24"});
        // This add gets no answer within the limit of 300 ms, so the route may or may not be in
        // and has to stay recorded.
        host().addFault("route add 36.0.5.0", hanging());
        host().addFault("netsh -f", exitingWith(1));
        host().addFault(QRegularExpression("^powershell .*New-NetRoute"), exitingWith(1));
        ConsoleCapture console(false);
        QVERIFY(runTask(routes->addChinaRoutes()));
        QVERIFY2(console.contains("[ChinaRoutes] Installed 17/20 detailed routes (3 failed)"), qPrintable(console.text()));
        QStringList mayBeIn = detailedRanges(20);
        // 19 of the 20 ranges remain expected: one refused route is left out, while the other
        // refused one and the hanging one stay in.
        mayBeIn.removeAll("36.0.3.0/24");
        mayBeIn.sort();
        QCOMPARE(journaled("192.168.1.77"), mayBeIn);

        // Builds the replay handler and runs it by hand on the stored entry, as a start after a
        // crash would.
        const RestoreJournal::Kind replay = RouteJournal::handlers(RouteJournal::chinaRoutesKind, _platform->hostPointer(),
                                                                   _journal, [](const QString&) {}, *paths());
        QVERIFY(runTask(replay.replay(*_journal->entry(replay.name))));
        // Counts metric 10 only. The user's route has metric 5, so it is not part of this number
        // and gets its own check below.
        QCOMPARE(routesVia("192.168.1.77", 10), 0);
        QVERIFY(host().hasRoute("36.0.3.0", "255.255.255.0", "192.168.1.77"));
    }

    void abortAtEachStage_data()
    {
        // The text serves three uses: it selects the faults, names the command to wait for and
        // decides the expected counts.
        QTest::addColumn<QString>("stage");
        QTest::newRow("netsh running") << "netsh -f";
        QTest::newRow("PowerShell running") << "powershell -NoProfile -NonInteractive -Command $gw=";
        QTest::newRow("between route.exe batches") << "route add 36.0.3.0";
    }
    void abortAtEachStage()
    {
        QFETCH(QString, stage);
        ChinaIpRoutes::Timings timings = shortTimings();
        timings.addBatch = 4;
        // These limits are far longer than the test needs, so a hanging command is ended by
        // abort() and not by its own time limit.
        timings.routeCommand = 2s;
        timings.netshBulk = 20s;
        timings.powerShellBulk = 20s;
        const auto routes = installer("192.168.1.1", timings);
        routes->setJournal(_journal);
        QVERIFY(runTask(routes->addCoarseChinaRoutes()));
        // Each stage before the wanted one has to fail, and the wanted one has to hang or answer
        // late, so that abort() arrives while it is running.
        if (stage.startsWith("netsh")) {
            host().addFault("netsh -f", hanging());
        } else {
            host().addFault("netsh -f", exitingWith(1));
            if (stage.startsWith("route")) {
                host().addFault(QRegularExpression("^powershell .*New-NetRoute"), exitingWith(1));
                SimulatedWindows::CommandFault slow;
                slow.delay = 300ms; // answers late, holding the first batch open
                host().addFault(stage, slow);
            } else
                host().addFault(QRegularExpression("^powershell .*New-NetRoute"), hanging());
        }
        bool finished = false;
        bool result = false;
        // The lambda has no captures because it is a temporary and would be gone while the
        // coroutine is suspended. Parameters live in the coroutine's frame; the two references
        // stay valid because the test waits for finished before it returns.
        [](std::shared_ptr<ChinaIpRoutes> r, bool& done, bool& out) -> QCoro::Task<void> {
            out = co_await r->addChinaRoutes();
            done = true;
        }(routes, finished, result);
        const QString seen = stage.endsWith("$gw=") ? "powershell" : stage;
        // The first PowerShell command is the interface lookup. Only the second is the bulk
        // script, so the PowerShell stage waits for two.
        QTRY_VERIFY(host().wasRun(seen) && (!seen.startsWith("powershell") || host().countOf("powershell") >= 2));
        routes->abort();
        QTRY_VERIFY(finished);
        QVERIFY(result); // the coarse routes are recorded
        // The mask keeps coarse blocks out of the count, since those are added with 255.0.0.0.
        const QRegularExpression detailedAdd("^route add 36\\.\\S+ mask 255\\.255\\.255\\.0 ");
        const int detailedAdds = int(host().commandLines().filter(detailedAdd).size());
        // abort() lets the open batch of 4 end but starts no other. In the bulk stages no detailed
        // route add has run at all.
        QCOMPARE(detailedAdds, stage.startsWith("route") ? 4 : 0); // the first batch only, or none
        // A crash right after the abort leaves every range named that a stopped process may have
        // added: the coarse blocks each, the detailed ranges as the bulk stages' set (and each
        // once the route.exe batches took over).
        QCOMPARE(journaled("192.168.1.1").size(), stage.startsWith("route") ? 147 : 47);
        // The bulk stages keep the detailed ranges as one set, so its count is 100 even where the
        // journal names just the 47 coarse blocks. With route.exe the journal holds 47 + 100 =
        // 147.
        const std::optional<ChinaRouteSetJournal::Set> set = ChinaRouteSetJournal(_journal).recorded("192.168.1.1");
        QVERIFY(set && set->count == 100);
        runTask(routes->removeChinaRoutes());
        // A finished removal clears both records, the single routes and the set; otherwise the
        // next start would replay them.
        QVERIFY(!_journal->entry(RouteJournal::chinaRoutesKind));
        QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
    }

    void removalFallsBackToSingleDeletes()
    {
        const auto routes = installer();
        QVERIFY(runTask(routes->addCoarseChinaRoutes()));
        // Hits only the removal script, so the test goes on to one route delete per block, 47 in
        // total.
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), exitingWith(1));
        ConsoleCapture console(false);
        runTask(routes->removeChinaRoutes());
        QVERIFY(console.contains("[ChinaRoutes] PowerShell bulk removal exited 1: "));
        // Each via the gateway: a route of the user's own to the same block stays.
        QCOMPARE(host().countOf("route delete"), 47);
        QVERIFY(host().wasRun("route delete 1.0.0.0 mask 255.0.0.0 192.168.1.1"));
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));

        host().clearCommands();
        runTask(routes->removeChinaRoutes()); // nothing recorded: nothing runs
        QVERIFY(host().commands().isEmpty());
    }

    // Although it stands under the private slots, QtTest does not run it as a test, because it
    // calls only slots that return void.
    std::shared_ptr<Paths> paths() const { return std::make_shared<FixedPaths>(FixedPaths::under(_platform->root())); }

    void safetyNetRemovesOnlyMetricTenViaTheGateway()
    {
        // Three routes must go: one from the fallback list, one from the asset and one passed in
        // as an extra range. The last has the same gateway but metric 5 and lies in none of these
        // lists, so it stays.
        host().routes() << SimRoute{"58.16.0.0", "255.240.0.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"36.0.7.0", "255.255.255.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"203.0.113.0", "255.255.255.0", "192.168.1.1", 12, 10, false}
                        << SimRoute{"223.5.5.5", "255.255.255.255", "192.168.1.1", 12, 5, false};
        // The fallback's, the list's and one the journal recorded of an earlier list.
        QVERIFY(runTask(ChinaIpRoutes::removeAllBypassRoutesForGateway("192.168.1.1", _platform->hostPointer(), paths(),
                                                                       {"203.0.113.0/24"}, 300ms)));
        QVERIFY(!host().hasRoute("58.16.0.0", "255.240.0.0"));
        QVERIFY(!host().hasRoute("36.0.7.0", "255.255.255.0"));
        QVERIFY(!host().hasRoute("203.0.113.0", "255.255.255.0"));
        QVERIFY(host().hasRoute("223.5.5.5", "255.255.255.255"));
        // An empty gateway is refused with false, so it cannot act as a match for any gateway.
        QVERIFY(!runTask(ChinaIpRoutes::removeAllBypassRoutesForGateway("", _platform->hostPointer(), paths(), {}, 300ms)));

        // A removal that answers 0 and leaves the routes is no success: the caller's fallback follows.
        host().routes() << SimRoute{"58.16.0.0", "255.240.0.0", "192.168.1.1", 12, 10, false};
        // The command reports success but removes nothing. The function has to look at the routes
        // that are left and not trust the exit code.
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), exitingWith(0));
        QVERIFY(!runTask(ChinaIpRoutes::removeAllBypassRoutesForGateway("192.168.1.1", _platform->hostPointer(), paths(),
                                                                        {}, 300ms)));
        QVERIFY(host().hasRoute("58.16.0.0", "255.240.0.0"));
    }

    // A route of the user's own via the gateway with metric 10 is not one of ours: every
    // removal (the disconnect's, its fallback, the start-up's replay of a bulk set, the safety
    // net) leaves it.
    void aUsersOwnRouteViaTheGatewayWithMetricTenStays_data()
    {
        QTest::addColumn<QString>("removal");
        for (const char* removal : {"disconnect", "disconnect without PowerShell", "replay of the set", "safety net"})
            QTest::newRow(removal) << QString::fromLatin1(removal);
    }
    void aUsersOwnRouteViaTheGatewayWithMetricTenStays()
    {
        QFETCH(QString, removal);
        // It matches our routes in gateway, interface and metric and lies outside the 36.x test
        // ranges. Only its destination tells it apart, so a removal that matched on gateway and
        // metric alone would delete it.
        const SimRoute users{"198.18.0.0", "255.254.0.0", "192.168.1.1", 12, 10, false};
        host().routes() << users;
        const auto routes = installer();
        routes->setJournal(_journal);
        QVERIFY(runTask(routes->addCoarseChinaRoutes()));
        QVERIFY(runTask(routes->addChinaRoutes()));
        // 100 detailed routes and the user's own; the coarse blocks are gone by now.
        QCOMPARE(routesVia("192.168.1.1", 10), 101);
        if (removal == "disconnect") {
            runTask(routes->removeChinaRoutes());
        } else if (removal == "disconnect without PowerShell") {
            // Added after the routes went in, so that only the removal is affected and has to use
            // single deletes.
            host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), exitingWith(1));
            runTask(routes->removeChinaRoutes());
        } else if (removal == "replay of the set") {
            // Two handlers are passed, one for the set of detailed ranges and one for routes
            // recorded singly, as both kinds can be in the journal after a crash.
            runTask(_journal->replay({ChinaRouteSetJournal::handlers(_platform->hostPointer(), paths(), _journal, [](const QString&) {}),
                                      RouteJournal::handlers(RouteJournal::chinaRoutesKind, _platform->hostPointer(), _journal,
                                                             [](const QString&) {}, *paths())}));
            QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
        } else {
            QVERIFY(runTask(ChinaIpRoutes::removeAllBypassRoutesForGateway("192.168.1.1", _platform->hostPointer(), paths(),
                                                                           {}, 300ms)));
        }
        QCOMPARE(routesVia("192.168.1.1", 10), 1);
        QVERIFY(host().routes().contains(users));
    }

    // Every range of the set is kept beside the journal before the first goes in: ranges that
    // cannot be kept never go in, and the coarse routes stay.
    void detailedRangesThatCannotBeRecordedAreNotInstalled()
    {
        // The coarse blocks are recorded while the journal still works, and only then is its
        // folder swapped. This shows that a later failure to record does not undo them.
        const auto routes = installer();
        routes->setJournal(_journal);
        QVERIFY(runTask(routes->addCoarseChinaRoutes()));
        // The journal's folder swapped for a link while the set is recorded: nothing is
        // written through it, so nothing can be recorded.
        const QString folder = _journalFolder->path();
        QVERIFY(QFile::rename(folder, folder + ".kept"));
        QVERIFY(QFile::link(folder + ".kept", folder));
        ConsoleCapture console(false);
        // Still true, because the coarse routes already cover the traffic even though no detailed
        // one went in.
        QVERIFY(runTask(routes->addChinaRoutes()));
        // Removes the link and not the folder behind it. The real folder has to be back before the
        // journal is read below and before the coarse routes are removed.
        QFile::remove(folder);
        QVERIFY(QFile::rename(folder + ".kept", folder));
        QVERIFY(console.contains("[ChinaRoutes] The detailed routes could not be recorded ("));
        QCOMPARE(routesVia("192.168.1.1", 10), 47);
        QVERIFY(!_journal->entry(ChinaRouteSetJournal::kind));
        // Recording comes before the bulk stages, so when it fails netsh is not started.
        QVERIFY(!host().wasRun("netsh"));
        runTask(routes->removeChinaRoutes());
        QVERIFY2(host().snapshot() == _before, qPrintable(host().snapshot().diff(_before)));
    }

    void aGatewayThatIsNoAddressRunsNothing()
    {
        // Inside the single-quoted PowerShell string this text would end the quote and add a
        // command of its own. It has to be refused as no address before a script is built.
        const auto routes = installer("192.168.1.1'; Remove-Item C:\\ -Recurse; '");
        QVERIFY(!runTask(routes->addCoarseChinaRoutes()));
        runTask(routes->addChinaRoutes());
        QVERIFY(!runTask(ChinaIpRoutes::removeAllBypassRoutesForGateway("1.2.3.4'", _platform->hostPointer(), paths(), {}, 300ms)));
        // Not even the interface lookup has run, so the gateway is checked before the first
        // command in all three entry points.
        QVERIFY(host().commands().isEmpty());
    }
};

QV_REGISTER_TEST(ChinaIpRoutesTest)
#include "ChinaIpRoutesTest.moc"
