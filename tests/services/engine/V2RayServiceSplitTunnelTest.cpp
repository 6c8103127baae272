/*
 * Starts the split tunnel through the engine on a simulated Windows host and checks the
 * configuration file, the log line and the restore journal that result. The tests share one engine
 * and one host, prepared in initTestCase(), so each has to leave no helper running and no launch
 * script behind. One test follows a successful start to its configuration. The other runs the
 * three launch outcomes and compares what the journal holds after each.
 */
#include "services/engine/V2RayService.h"
#include "services/engine/network/EngineProcessJournal.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTest>

// The engine's split-tunnel start over its collaborators: the manager turns the names into
// paths, the gateway discovery gives the physical address, and the helper runs in the engine's
// folder, held by the engine and named in the restore journal for exactly as long as it runs.
class V2RayServiceSplitTunnelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    SimulatedWindows& host() { return _platform->host(); }
    QString helperPath() const { return _platform->paths().programDir() + "/" + SplitTunnelHelper::helperFileName; }
    QString journalPath() const { return _platform->paths().applicationSupportDir() + "/" + RestoreJournal::fileName; }
    // Opens the journal file anew on each call, so the answer comes from what is on disk and not
    // from the engine's own journal object. Empty means that no process entry is recorded.
    std::optional<Json> journaledProcesses() const { return RestoreJournal(journalPath(), {}).entry(EngineProcessJournal::kind); }
    static V2RayService& engine() { return V2RayService::instance(); }
    static V2RayServiceTestAccess& access()
    {
        static V2RayServiceTestAccess access(engine());
        return access;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        EngineTestAssets::populate(_platform->paths().assetsDir());
        // The timings have to be set before initialize(), because initialization already runs the
        // route cleanup under this bound. The assets have to be in place before it too, since it
        // copies them.
        V2RayService::Timings timings;
        timings.routeCleanupTimeout = 2000ms;
        engine().setTimings(timings);
        runTask(engine().initialize());
        SplitTunnelHelper::Timings helperTimings;
        helperTimings.livenessWait = 20ms;
        access()._splitTunnelHelper.setTimings(helperTimings);
        // Index 25 comes back as TUN_IFIDX in the helper's configuration.
        host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel", .index = 25, .kind = SimAdapterKind::Tunnel});
        host().addFile("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
        // The helper must exist as a file here: the journal test reads the identity of the image
        // at this path and dereferences the result.
        EngineTestAssets::writeFile(helperPath(), "helper");
        EngineTestAssets::writeFile(_platform->paths().programDir() + "/WinDivert.dll", "dll");
    }

    void cleanup()
    {
        // A helper a test ended by hand leaves its line behind.
        QFile::remove(journalPath());
        host().clearFaults();
        // An empty script replaces the exit code 1 that the "dies" row sets; otherwise the next
        // launch of the helper would end at once too.
        host().scriptLaunch(SplitTunnelHelper::helperFileName, {});
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void theHelperStartsWithTheAppsTheManagerFinds()
    {
        ConsoleCapture console(false);
        QVERIFY(runTask(access()._startWinDivertSplitTunnel({"com.google.chrome", "telegram"}, "vpn.example.com")));
        QVERIFY(access()._processes.splitTunnel() && access()._processes.splitTunnel()->isRunning());
        // Two names go in but one EXE line comes out: chrome.exe is the only application file put
        // on the simulated disk, so "telegram" yields no path and Apps is 1.
        QCOMPARE(EngineTestAssets::readFile(access()._processes.binDir() + "/split_tunnel_divert.conf"),
                 QByteArray("TUN_IFIDX=25\nPHYS_IFIDX=12\nTUN_IP=10.8.0.2\nPHYS_IP=192.168.1.100\nVPN_SERVER=vpn.example.com\n"
                            "EXE=C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\n"));
        QVERIFY(console.contains("[WinDivert] Split tunnel active: TUN=25 (10.8.0.2), Physical=12 (192.168.1.100), Apps=1"));
        access()._processes.splitTunnel()->kill();
    }

    void theHelperIsJournaledExactlyWhileItRuns_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("runs, then the client crashes") << "runs";
        QTest::newRow("dies at once") << "dies";
        QTest::newRow("refused by the system") << "refused";
    }
    void theHelperIsJournaledExactlyWhileItRuns()
    {
        QFETCH(QString, outcome);
        // Here the launch succeeds and the process then exits with code 1, while a refused launch
        // yields no process at all. Both must make the start return false.
        if (outcome == "dies")
            host().scriptLaunch(SplitTunnelHelper::helperFileName, {.exitCode = 1});
        if (outcome == "refused")
            host().failLaunch(SplitTunnelHelper::helperFileName);
        ConsoleCapture console(false);
        QCOMPARE(runTask(access()._startWinDivertSplitTunnel({"chrome"}, "vpn.example.com")), outcome == "runs");
        if (outcome != "runs") {
            QVERIFY(!journaledProcesses());
            // The engine outlives the row, so its handle is dropped here to let the next row begin
            // with no helper held.
            access()._processes.setSplitTunnel(nullptr);
            return;
        }
        const qint64 pid = access()._processes.splitTunnel()->pid();
        const std::optional<Json> entry = journaledProcesses();
        QVERIFY(entry);
        // Windows reuses process ids, so the id alone would not identify the helper; the image
        // path, start time and file identity are expected beside it.
        const Json recorded{{"pid", pid},
                            {"image", JsonUtil::toStd(QDir::toNativeSeparators(QDir::cleanPath(helperPath())))},
                            {"started", host().process(pid)->startTime},
                            {"file", JsonUtil::toStd(SimulatedWindows::imageFileAt(helperPath())->text())}};
        // Comparing the dumped text demands exactly one record with exactly these four fields; a
        // second process or an extra field fails the row.
        QCOMPARE(entry->dump(), Json({{"processes", Json::array({recorded})}}).dump());

        // The next start after a crash ends the helper it finds under the recorded id.
        runTask(engine().replayRestoreJournal());
        QVERIFY(!host().process(pid));
        QVERIFY(!journaledProcesses());
        access()._processes.setSplitTunnel(nullptr);
    }
};

QV_REGISTER_TEST(V2RayServiceSplitTunnelTest)
#include "V2RayServiceSplitTunnelTest.moc"
