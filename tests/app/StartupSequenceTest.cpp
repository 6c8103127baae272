/*
 * Runs the client's whole start-up against a simulated Windows host and checks the outcome, the
 * window, the log and the commands that the host received. A test takes environment(), changes
 * what it needs, builds a StartupSequence with short timings and drives it through runSequence().
 * The order of steps is read from the log with logLines() and inOrder(), and from the host's
 * command list. The host, the log file and the store singletons live on from test to test: init()
 * and cleanup() reset part of that state, and a test that changes other parts has to put them back
 * itself.
 */
#include "app/StartupSequence.h"

#include "app/MainWindow.h"
#include "base/Async.h"
#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "platform/PlatformContext.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "storage/PreferenceStore.h"
#include "storage/records/RecordStore.h"
#include "support/PlantedRestoreJournal.h"
#include "support/RestoreTestMachine.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "ui/shell/QuorviaApp.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QTest>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>
#include <stdexcept>

class StartupSequenceTest : public QObject
{
    Q_OBJECT

private:
    // One platform serves the whole class, so registry values, processes and files left by one
    // test are seen by the next.
    std::unique_ptr<TestPlatform> _platform;
    // Filled by the endProcess callback of environment() in place of a real process end, so a test
    // can see when the exit path finishes and with which code.
    QList<int> _exitCodes;

    SimulatedWindows& host() { return _platform->host(); }
    QString appData() const { return _platform->root() + "/AppData/Roaming"; }

    // Points the sequence at the simulated host and the test root. The callbacks that would reach
    // beyond the test are replaced: ending the process is recorded, starting another one does
    // nothing, and the engine is a default-constructed one.
    StartupEnvironment environment()
    {
        StartupEnvironment env;
        env.appData = appData();
        env.userProfile = _platform->root();
        env.processId = SimulatedWindows::clientPid;
        env.executablePath = "C:\\Program Files\\Quorvia\\Quorvia.exe";
        env.lockFolder = _platform->root() + "/Lock";
        env.endProcess = [this](int code) { _exitCodes << code; };
        env.startDetached = [](const ApplicationExit::Command&) {};
        env.engine = [] { return ApplicationExit::Engine{}; };
        return env;
    }

    // Cuts the two fixed pauses before the store opens from 1000 ms and 500 ms to 10 ms each. The
    // timeouts keep their defaults, so a slow step is not cut off sooner than in real use.
    static StartupSequence::Timings shortTimings()
    {
        StartupSequence::Timings timings;
        timings.preStore.settle = Millis(10);
        timings.preStore.afterKills = Millis(10);
        return timings;
    }

    // Built from the current directory, which initTestCase() sets to the platform root. It has to
    // name the same file as StartupLog::_file(), since init() releases that one and removes this
    // one.
    static QString logFile() { return QDir::current().filePath("startup_log.txt"); }

    static QStringList logLines()
    {
        LogWriter::flush(Millis(2000));
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // "[time] App starting..." becomes "App starting...". A later "] " inside the message is
        // kept, and a line without that separator becomes an empty string.
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
            lines << line.section("] ", 1); // without the time stamp
        return lines;
    }

    // Each expected line appears, in this order, among the log's lines.
    static bool inOrder(const QStringList& lines, const QStringList& expected)
    {
        // The search position moves past each match, so other lines may lie between and a text
        // expected twice needs two lines. With the lines A, x, B, expecting A then B finds 0 and
        // 2; expecting B then A goes on from 3 and fails.
        qsizetype at = 0;
        for (const QString& wanted : expected) {
            at = lines.indexOf(wanted, at);
            if (at < 0) {
                // The caller's QVERIFY reports no more than false, so the line that broke the
                // order is named here.
                qWarning() << "missing or out of order:" << wanted;
                return false;
            }
            ++at;
        }
        return true;
    }

    StartupSequence::Outcome runSequence(StartupSequence& sequence) { return runTask(sequence.run(), 30000); }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        // Has to come before the first sequence runs, because the log is looked up in the current
        // directory.
        QDir::setCurrent(_platform->root());
        // The copy of the client the test runs as, and another one in the same session.
        host().processes().append(SimProcess{"Quorvia.exe", SimulatedWindows::clientPid,
                                             "C:\\Program Files\\Quorvia\\Quorvia.exe"});
    }

    void init()
    {
        _exitCodes.clear();
        LogWriter::flush(Millis(2000)); // queued lines of the last test land before the file goes
        // The writer lets go of the file before it is removed; otherwise this test's lines could
        // go to the deleted file.
        LogWriter::release(StartupLog::_file());
        QFile::remove(logFile());
        // Command counts and positions in the tests refer to the current start alone.
        host().clearCommands();
    }

    void cleanup()
    {
        host().clearFaults();
        // Restored here and not at the end of the test that clears it, because a failed check
        // returns from the test early while cleanup() still runs.
        host().setAdministrator(true);
    }

    void defaultTimings()
    {
        // Pins the values of real use. The other tests shorten some of these and would not notice
        // a changed default.
        const StartupSequence::Timings timings;
        QCOMPARE(timings.orphanedProxy.regTimeout, Millis(3000));
        QCOMPARE(timings.preStore.listTimeout, Millis(10000));
        QCOMPARE(timings.preStore.killTimeout, Millis(5000));
        QCOMPARE(timings.preStore.afterKills, Millis(1000));
        QCOMPARE(timings.preStore.settle, Millis(500));
        QCOMPARE(timings.preStore.cache.lockReportTimeout, Millis(10000));
        QCOMPARE(timings.preStore.cache.forceRemoveTimeout, Millis(15000));
    }

    void stepsRunInOrderAndShowTheWindow()
    {
        host().setAdministrator(false);
        const qint64 duplicate = host().addProcess("Quorvia.exe");
        // Same path as the environment's executable but another process id: a second copy of the
        // client, not the client itself.
        host().process(duplicate)->executablePath = "C:\\Program Files\\Quorvia\\Quorvia.exe";
        host().addProcess("QQPCMgr.exe");

        StartupSequence sequence(environment(), shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        QVERIFY(sequence.window() && sequence.window()->window()->isVisible());
        QCOMPARE(sequence.window()->window()->title(), QString("Quorvia"));
        QCOMPARE(sequence.window()->window()->minimumSize(), QSize(800, 600));
        // The one window is the root view's frame, its content inside the pass-through view.
        QCOMPARE(sequence.window()->quickWindow(), sequence.window()->rootView()->window());
        // Found by object name in the window's object tree; the ancestor check below then proves
        // that it sits inside the monitor's content and not beside it.
        const auto* navigator = sequence.window()->quickWindow()->findChild<QQuickItem*>("navigator");
        const auto* monitorContent = sequence.window()->monitor()->property("content").value<QQuickItem*>();
        QVERIFY(navigator && monitorContent && monitorContent->isAncestorOf(navigator));
        // Security software is reported in the log and left running, while the duplicate client is
        // ended: its id no longer yields a process.
        QVERIFY(host().isRunning("QQPCMgr.exe"));
        QVERIFY(!host().process(duplicate));

        const QStringList lines = logLines();
        // Further lines may stand between these. The single QQPCMgr.exe process is expected twice
        // in the antivirus line, under two spellings.
        QVERIFY(inOrder(lines, {"App starting...",
                                QString("Single instance lock acquired (PID: %1)").arg(SimulatedWindows::clientPid),
                                "✗ Running WITHOUT Administrator privileges",
                                "✗ Connection will be BLOCKED - Admin required for Full VPN Mode",
                                "  To enable: Right-click Quorvia.exe → Run as Administrator",
                                "Checking Quorvia preference files...",
                                "Initializing Windows Services...",
                                "Cleaning up orphaned proxy settings...",
                                "No orphaned proxy settings detected",
                                "✓ Device fingerprint pre-warmed",
                                "Initializing EnhancedApiService...",
                                "Checking for duplicate Quorvia processes...",
                                QString("Found 1 duplicate Quorvia process(es): [%1]").arg(duplicate),
                                QString("✓ Killed duplicate process PID: %1").arg(duplicate),
                                "Detecting antivirus software...",
                                "⚠ Detected antivirus/security software: Tencent PC Manager (QQPCMgr), Tencent PC Manager (qqpcmgr)",
                                "Setting up window...",
                                "Running App..."}));
        const QStringList commands = host().commandLines();
        // Gives the position of the first command that starts with the prefix, ignoring case, or
        // -1 when there is none.
        const auto first = [&](const QString& prefix) {
            for (qsizetype i = 0; i < commands.size(); ++i)
                if (commands.at(i).startsWith(prefix, Qt::CaseInsensitive))
                    return i;
            // The cast keeps both returns of the same type, which the deduced return type of the
            // lambda requires.
            return qsizetype(-1);
        };
        const qsizetype adminCheck = first("powershell -NoProfile -Command ([Security.Principal");
        const qsizetype proxyQuery = first("reg query");
        const qsizetype listing = first("powershell -NoProfile -NonInteractive -Command \"Get-CimInstance");
        // The chain also proves that all three commands ran: a missing registry query gives -1,
        // which cannot be greater than an admin check at 0 or later.
        QVERIFY(adminCheck >= 0 && proxyQuery > adminCheck && listing > proxyQuery);
        // Commands that the simulated host does not recognise are collected; one of them fails the
        // test instead of passing unnoticed.
        QVERIFY(host().unknownCommands().isEmpty());
        QCOMPARE(RecordStore::instance().folder(), QDir::cleanPath(appData() + "/Quorvia"));
        QVERIFY(RecordStore::instance().isAdapterRegistered(0) && RecordStore::instance().isAdapterRegistered(1));
    }

    void theCloseButtonRunsTheExitPath()
    {
        StartupSequence::Timings timings = shortTimings();
        // The three bounds below add up to 280 ms, under the 400 ms of the forced exit, and both
        // lie well inside the two-second waits of this test.
        timings.exit.forcedExitAfter = Millis(400);
        timings.exit.quickDisconnectBound = Millis(150);
        timings.exit.fastCleanupBound = Millis(80);
        timings.exit.commandBound = Millis(50);
        StartupSequence sequence(environment(), timings);
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        // Sets up the monitor's "chinese" property checked below. The store is a singleton, so the
        // key is removed again at the end.
        PreferenceStore::instance().setString("languageCode", "zh");
        // A QPointer turns null when its object is destroyed, so the test can watch the window go
        // without holding a dangling pointer.
        QPointer<QWindow> window = sequence.window()->window();
        QPointer<QuorviaApp> rootView = sequence.window()->rootView();

        // close() returns false because the close event is refused: the window stays up with the
        // closing dialog while the exit path runs.
        QVERIFY(!window->close());
        QVERIFY(sequence.window()->isClosingDialogShown());
        QVERIFY(sequence.window()->monitor()->property("chinese").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!window, 2000);
        QVERIFY(!rootView);
        // The window and its root view are gone before the process end is requested; the code 0
        // may arrive only after that.
        QVERIFY(_exitCodes.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, 2000);
        PreferenceStore::instance().remove("languageCode");
    }

    void anErrorNobodyAwaitsIsWrittenAndTheAppGoesOn()
    {
        StartupSequence sequence(environment(), shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        Async::fireAndForget([]() -> QCoro::Task<void> {
            throw std::runtime_error("tray menu failed");
            // Not reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself and fireAndForget() would never get a task.
            co_return;
        }());
        // Retried because the error reaches the log by way of the event loop and the writer's
        // queue; each try reads the file anew.
        QTRY_VERIFY(logLines().contains("UNHANDLED ERROR: tray menu failed"));
        QVERIFY(sequence.window()->window()->isVisible());
    }

    void corruptPreferenceFilesGoBeforeTheFirstLoad()
    {
        // Two files are planted: a cut-off one where the store looks and a valid one directly in
        // the Quorvia folder. The start has to tell them apart, not remove or keep both.
        const QString storeFile = PreferenceStore::instance().filePath();
        QDir().mkpath(QFileInfo(storeFile).path());
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"languageCode\": \"zh\", ");
        file.close();
        const QString validFile = appData() + "/Quorvia/" + PreferenceStore::fileName();
        QFile valid(validFile);
        QVERIFY(valid.open(QIODevice::WriteOnly));
        valid.write("{\"kept\": true}");
        valid.close();

        StartupSequence sequence(environment(), shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        QVERIFY(!PreferenceStore::instance().loadFailed());
        // Nothing is salvaged from the broken text, although its first pair was complete.
        QVERIFY(!PreferenceStore::instance().contains("languageCode"));
        QVERIFY(QFile::exists(validFile));
        // The load comes last in this list, which proves that the repair was finished before the
        // store read its file.
        QVERIFY(inOrder(logLines(), {"File is corrupted, deleting...", "Deleted corrupted file.", "File is valid JSON, keeping it.",
                                     "✓ Preferences store loaded"}));
    }

    void aFailedTunnelSetUpStillShowsTheWindow()
    {
        StartupEnvironment env = environment();
        // Throws inside the coroutine, so the error arrives when the sequence awaits the task, as
        // it would from a real set-up. The unreached co_return is what makes the body a coroutine.
        env.services.initializeTunnelFacade = []() -> QCoro::Task<void> {
            throw std::runtime_error("wintun.dll could not be loaded");
            co_return;
        };
        env.services.collectFingerprint = []() -> QCoro::Task<void> {
            throw std::runtime_error("no machine identity");
            co_return;
        };
        StartupSequence sequence(env, shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        QVERIFY(sequence.window()->window()->isVisible());
        // Both failures are logged with their own text and the start still reaches its last step.
        QVERIFY(inOrder(logLines(), {"UserGroupVpnService initialization failed: wintun.dll could not be loaded",
                                     "Device fingerprint pre-warm failed (non-critical): no machine identity",
                                     "Running App..."}));
    }

    void anErrorInTheLastStepsGivesCriticalAndNoWindow()
    {
        // A file where the store folder should be: the folder cannot be created.
        const QString brokenAppData = _platform->root() + "/BrokenAppData";
        QDir().mkpath(brokenAppData);
        QFile blocker(brokenAppData + "/Quorvia");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        StartupEnvironment env = environment();
        env.appData = brokenAppData;
        StartupSequence sequence(env, shortTimings());
        // The error ends as an outcome of run() and does not escape as an exception, which would
        // fail the test at this call.
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::failed);
        QVERIFY(!sequence.window());
        const QStringList lines = logLines();
        // Compared by prefix, since the rest of the line carries the text of the error.
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("CRITICAL ERROR: "); }));
        QVERIFY(!lines.contains("Running App..."));
    }

    void withoutAppDataTheStoreGoesToDocuments()
    {
        StartupEnvironment env = environment();
        env.appData.reset();
        StartupSequence sequence(env, shortTimings());
        // Checked before the run: the folder follows from the environment alone, not from a step
        // of the start.
        QCOMPARE(sequence.storeFolder(), PlatformContext::current().paths->documentsDir());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        const QStringList lines = logLines();
        // Without the variable there is no folder to look in, so the preference check is skipped,
        // not run on an empty path.
        QVERIFY(!lines.contains("Checking Quorvia preference files..."));
        QVERIFY(lines.contains("⚠ APPDATA is not set; the record store uses the documents folder"));
    }

    // A proxy on one of our default ports that no journal records is another program's.
    void anotherToolsProxySurvivesTheStart()
    {
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        host().setRegistryValue(key, "ProxyServer", {"REG_SZ", "127.0.0.1:10809"});
        host().setRegistryValue(key, "ProxyOverride", {"REG_SZ", "localhost;127.*"});
        // Taken after the three values are set, so the comparison covers the foreign proxy exactly
        // as it stood before the start.
        const QMap<QString, SimRegistryValue> before = host().internetSettings();
        StartupSequence sequence(environment(), shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        QCOMPARE(host().internetSettings(), before);
        // Equal values alone would not reveal a write that put the same data back; the command
        // counts rule that out as well.
        QCOMPARE(host().countOf("reg add") + host().countOf("reg delete"), 0);
        QVERIFY(logLines().contains("No orphaned proxy settings detected"));
        // cleanup() does not touch the registry, so the planted values are removed here.
        for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride"})
            host().removeRegistryValue(key, name);
    }

    void aCrashedProxyRunIsRepairedAtTheNextStart()
    {
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        host().setRegistryValue(key, "ProxyServer", {"REG_SZ", "corp.example:8080"});
        host().setRegistryValue(key, "ProxyOverride", {"REG_SZ", "<local>"});
        // The state to come back to: the company proxy is set and nothing of the client is in
        // place yet.
        const SimNetworkSnapshot before = host().snapshot();
        // Without this starting point, finding the binding on at the end would prove nothing about
        // the repair.
        QVERIFY(host().adapter("Ethernet")->ipv6Bound);

        // The run that was killed while connected in proxy mode, with IPv6 protection on when
        // it ran elevated: our loopback proxy over the user's company proxy, the IPv6 bindings
        // off, the China DNS rules in place, and nothing of it undone. Its journal lies where the
        // client under test looks for it.
        const bool elevated = PlantedRestoreJournal::clientElevated(*_platform);
        {
            auto journal = std::make_shared<RestoreJournal>(PlantedRestoreJournal::clientsJournal(*_platform));
            auto proxy = std::make_shared<SystemProxy>(_platform->hostPointer(), journal, [](const QString&) {});
            QVERIFY(runTask(proxy->enable(10809)));
            Ipv6LeakProtection protection(_platform->hostPointer(), PlantedRestoreJournal::clientsJournal(*_platform),
                                          [](const QString&) {});
            // Run only for an elevated client; otherwise the binding stays on. The check after the
            // block therefore expects the opposite of elevated: true gives an unbound adapter,
            // false a bound one.
            if (elevated)
                runTask(protection.disable());
        }
        QCOMPARE(host().registryValue(key, "ProxyServer")->data, QString("127.0.0.1:10809"));
        RestoreTestMachine::forgetThisProcess(); // the next start is another process: only the journal tells
        QCOMPARE(host().adapter("Ethernet")->ipv6Bound, !elevated);
        // Added after the snapshot was taken, so it counts as a leftover of the crashed run that
        // the start has to clear.
        host().nrptRules().append(SimNrptRule{"{A1}", {".cn"}, {"114.114.114.114"}, "Quorvia-ChinaDNS"});

        StartupSequence sequence(environment(), shortTimings());
        QCOMPARE(runSequence(sequence), StartupSequence::Outcome::started);
        QCOMPARE(host().registryValue(key, "ProxyServer")->data, QString("corp.example:8080"));
        // Still 1, because the company proxy was switched on before the crash: the repair puts
        // back the earlier values and does not simply turn the proxy off.
        QCOMPARE(host().registryValue(key, "ProxyEnable")->data, QString("1"));
        QCOMPARE(host().registryValue(key, "ProxyOverride")->data, QString("<local>"));
        QVERIFY(host().adapter("Ethernet")->ipv6Bound);
        // Retried because the rule may go after run() has returned. The wait has to stand before
        // the comparison of the whole snapshot.
        QTRY_VERIFY(host().nrptRules().isEmpty());
        // Catches leftovers that the single checks above do not name, and prints the difference
        // when there is one.
        QVERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(host().unknownCommands().isEmpty());
    }
};

QV_REGISTER_TEST(StartupSequenceTest)
#include "StartupSequenceTest.moc"
