/*
 * Drives the application's ways out (normal close, forced clean-up alone, suspension and safe
 * disconnect) against a simulated Windows host and checks which commands they issue, in what order
 * and how soon. A test first shapes the host with registry values, processes and faults, then
 * builds the object under test through makeExit, whose hooks record the end of the process and the
 * window calls instead of carrying them out. The exit coroutines are mostly started without being
 * awaited, so their results are polled for under a time bound. One host serves all the tests, so
 * cleanup has to strip it after each one, while init resets the recorders.
 */
#include "app/ApplicationExit.h"

#include "base/Async.h"
#include "base/Console.h"
#include "services/engine/EngineBinaries.h"
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxyOwnership.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "support/EngineTestAssets.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/RestoreTestMachine.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using Command = ApplicationExit::Command;

class ApplicationExitTest : public QObject
{
    Q_OBJECT

private:
    // Installed once and kept for the whole run, so what a test leaves on its host reaches the
    // next test unless cleanup removes it.
    std::unique_ptr<TestPlatform> _platform;
    // Commands given to the detached-start hook, in the order they were started. It stays empty
    // when makeExit is asked for the platform's own detached start, which bypasses this recorder.
    QList<Command> _detached;
    // A list and not a flag, so that ending the process twice would show as {0, 0} where {0} is
    // expected.
    QList<int> _exitCodes;
    int _windowsDestroyed = 0;
    int _dialogsShown = 0;

    // Shortens the waits but keeps their order: one command (50 ms) is below the fast clean-up (80
    // ms), which is below the quick disconnect (150 ms), which is below the forced exit (800 ms).
    // Changing one value without the others can reverse the phases the tests tell apart.
    static ApplicationExit::Timings shortTimings()
    {
        ApplicationExit::Timings timings;
        timings.forcedExitAfter = Millis(800);
        timings.quickDisconnectBound = Millis(150);
        timings.fastCleanupBound = Millis(80);
        timings.commandBound = Millis(50);
        // Longer than the fast clean-up's 80 ms but shorter than the forced exit, so a registry
        // answer delayed by 120 ms misses the first bound and still arrives before the forced
        // step.
        timings.proxyQueryTimeout = Millis(500);
        return timings;
    }

    SimulatedWindows& host() { return _platform->host(); }

    // Wires the hooks to this fixture's recorders. With the default engine its callbacks stay
    // unset, so a test sets just the ones its case depends on.
    std::unique_ptr<ApplicationExit> makeExit(ApplicationExit::Engine engine = {},
                                              ApplicationExit::Timings timings = shortTimings(),
                                              bool platformsOwnDetachedStart = false)
    {
        ApplicationExit::Hooks hooks;
        hooks.runner = _platform->hostPointer();
        if (platformsOwnDetachedStart)
            hooks.startDetached = &ApplicationExit::startDetachedProcess;
        else
            hooks.startDetached = [this](const Command& command) {
                // Noted before the command runs, so the list shows the order of starts even if the
                // simulated runs finish in another order.
                _detached << command;
                // Modelled on the host too, never awaited, as a detached start.
                Async::fireAndForget([](std::shared_ptr<SimulatedWindows> h, Command c) -> QCoro::Task<void> {
                    // The host and the command come in as parameters, not captures: a coroutine
                    // copies its parameters into its frame, while the captures of this temporary
                    // lambda would be gone after the first suspension.
                    co_await h->run(c.program, c.args, Millis(1000));
                }(_platform->hostPointer(), command));
            };
        // The test process goes on after its simulated end, which lets a test examine the state
        // left behind and notice a second call.
        hooks.endProcess = [this](int code) { _exitCodes << code; };
        hooks.showClosingDialog = [this] { ++_dialogsShown; };
        hooks.destroyWindow = [this] { ++_windowsDestroyed; };
        return std::make_unique<ApplicationExit>(hooks, engine, timings);
    }

    // An empty server leaves ProxyServer absent instead of writing an empty string, as the
    // automatic configuration row of usersOwnProxyIsNeverWritten needs.
    void setProxy(const QString& server, qint64 enable = 1)
    {
        host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable", {"REG_DWORD", QString::number(enable)});
        if (!server.isEmpty())
            host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer", {"REG_SZ", server});
    }

    // The system proxy this run's engine switched to its loopback port.
    void setOurProxy(int port)
    {
        SystemProxyOwnership::noteSwitchedTo(port);
        setProxy(QStringLiteral("127.0.0.1:%1").arg(port));
    }

    // Joins program and arguments with single spaces and adds no quotes, so expected lines have to
    // be written the same way.
    QStringList detachedLines() const
    {
        QStringList lines;
        for (const Command& command : _detached)
            lines << (QStringList{command.program} + command.args).join(' ');
        return lines;
    }

    static QStringList routeDeletions()
    {
        return {"route delete 0.0.0.0 mask 128.0.0.0", "route delete 128.0.0.0 mask 128.0.0.0",
                "route delete 0.0.0.0 mask 0.0.0.0 10.8.0.1"};
    }

    // /T ends the child processes too. Killing by id leaves alone a process that merely has the
    // same file name.
    static QStringList pidKills(const QList<qint64>& pids)
    {
        QStringList kills;
        for (const qint64 pid : pids)
            kills << "taskkill /F /T /PID " + QString::number(pid);
        return kills;
    }

    static QString key() { return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"; }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
    }

    // Qt Test calls this before each test function and, for a data-driven one, before each row.
    void init()
    {
        _detached.clear();
        _exitCodes.clear();
        _windowsDestroyed = 0;
        _dialogsShown = 0;
    }

    // Qt Test calls this after a failed test as well, so a check that returns early does not pass
    // its proxy, processes or faults on to the next test.
    void cleanup()
    {
        host().clearFaults();
        host().clearCommands();
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer");
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "AutoConfigURL");
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable");
        for (const SimProcess& process : host().processes())
            host().terminate(process.pid);
        // The ownership note lives outside the host, so it needs its own reset. A 10809 noted by
        // an earlier test would otherwise make the "another tool's proxy on 10809" row look like
        // our own proxy.
        SystemProxyOwnership::forgetThisRun();
    }

    // Pins the default values, because the other tests replace them with shortTimings and would
    // not notice a change here.
    void defaultTimings()
    {
        const ApplicationExit::Timings timings;
        QCOMPARE(timings.forcedExitAfter, Millis(2000));
        QCOMPARE(timings.quickDisconnectBound, Millis(1000));
        QCOMPARE(timings.fastCleanupBound, Millis(500));
        QCOMPARE(timings.commandBound, Millis(300));
    }

    void fastCleanupThenWindowThenForcedSequence()
    {
        setOurProxy(10809);
        // Set by another program after our switch removed the user's: no record makes it ours.
        host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "AutoConfigURL", {"REG_SZ", "http://pac.other/p.pac"});
        const qint64 xray = host().addProcess("xray.exe");
        const qint64 tun2socks = host().addProcess("tun2socks.exe");
        ApplicationExit::Engine engine;
        engine.runningProcessIds = [=] { return QList<qint64>{xray, tun2socks}; };
        // The forced exit after the fast clean-up and the window, on a loaded machine too.
        ApplicationExit::Timings timings = shortTimings();
        timings.forcedExitAfter = TestBounds::allow(timings.forcedExitAfter);
        auto exit = makeExit(engine, timings);
        QElapsedTimer elapsed;
        elapsed.start();
        Async::fireAndForget(exit->handleExit());
        // Checked without waiting: handleExit has to show the dialog before its first suspension,
        // so the user sees it at once.
        QCOMPARE(_dialogsShown, 1);

        QTRY_COMPARE_WITH_TIMEOUT(_windowsDestroyed, 1, TestBounds::allowMs(2000));
        QVERIFY(TestBounds::endedBefore(elapsed.elapsed(), timings.forcedExitAfter));
        QCOMPARE(host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable")->data, QString("0"));
        QVERIFY(!host().isRunning("xray.exe"));
        QVERIFY(!host().isRunning("tun2socks.exe"));
        // No end of the process yet, so the proxy switched off and the engines gone are the work
        // of the fast clean-up, not of the forced step.
        QVERIFY(_exitCodes.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(2000));
        // The lower bound shows that the forced exit waits out its timer even when the clean-up
        // was done long before.
        QVERIFY(elapsed.elapsed() >= TestBounds::earliest(timings.forcedExitAfter));
        // The forced step repeats the proxy switch-off and the kills although the fast clean-up
        // already did them, then deletes the routes. With no saved user values, ProxyServer is
        // deleted and not rewritten.
        const QStringList expected = QStringList{"reg add " + key() + " /v ProxyEnable /t REG_DWORD /d 0 /f",
                                                 "reg delete " + key() + " /v ProxyServer /f"}
            + pidKills({xray, tun2socks}) + routeDeletions();
        QCOMPARE(detachedLines(), expected);
        QCOMPARE(host().registryValue(SimulatedWindows::internetSettingsKey(), "AutoConfigURL")->data, "http://pac.other/p.pac");
        QVERIFY(host().unknownCommands().isEmpty());
    }

    // The client runs elevated: an engine of the same file name that it did not start (another
    // VPN tool's, another user's) survives every way out, while its own children end by id, the
    // live ones and those only its restore journal still names.
    void anotherProgramsEnginesSurviveEveryExitPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("childLive");
        QTest::newRow("close, child live") << "close" << true;
        QTest::newRow("close, child only in the journal") << "close" << false;
        QTest::newRow("forced clean-up alone") << "forced" << false;
        QTest::newRow("suspended") << "suspend" << false;
    }
    void anotherProgramsEnginesSurviveEveryExitPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, childLive);
        const QList<qint64> foreign = RestoreTestMachine::addAnotherProgramsEngines(host());
        const qint64 own = host().addProcess("xray.exe");
        const QString ownImage = QDir(EngineBinaries::binDirUnder(_platform->paths())).filePath("xray.exe");
        // The file just has to exist. It is written when missing, so an image already in the
        // binaries directory is not overwritten.
        if (!QFileInfo::exists(ownImage))
            EngineTestAssets::writeFile(ownImage, "MZ");
        // The simulated process gets the same image path as the journal entry made for it below,
        // so that id and path agree when the entry is replayed.
        host().process(own)->executablePath = ownImage;
        host().process(own)->imageFile = SimulatedWindows::imageFileAt(ownImage);
        QDir().mkpath(_platform->paths().applicationSupportDir());
        const QString journalPath = QDir(_platform->paths().applicationSupportDir()).filePath(RestoreJournal::fileName);
        auto journal = std::make_shared<RestoreJournal>(journalPath, [](const QString&) {});
        EngineProcessJournal(journal).record(own, ownImage);
        const std::shared_ptr<CommandRunner> runner = _platform->hostPointer();
        // Replays just the engine-process entries. Both engine hooks below get this same task, so
        // whichever of them an exit path calls can end the recorded child.
        const auto replayProcesses = [journal, runner, paths = _platform->paths()]() -> QCoro::Task<void> {
            QList<RestoreJournal::Kind> kinds{EngineProcessJournal::handlers(runner, [](const QString&) {}, paths)};
            co_await journal->replay(std::move(kinds));
        };
        ApplicationExit::Engine engine;
        // In the rows without a live child this list is empty, which leaves the journal as the
        // sole source of the child's id.
        engine.runningProcessIds = [=] { return childLive ? QList<qint64>{own} : QList<qint64>{}; };
        engine.endRecordedProcesses = replayProcesses;
        engine.replayRestoreJournal = replayProcesses;
        auto exit = makeExit(engine);
        if (path == "close")
            Async::fireAndForget(exit->handleExit());
        else if (path == "forced")
            exit->forceCleanupAndExit();
        else
            exit->onApplicationStateChanged(Qt::ApplicationSuspended);

        QTRY_VERIFY_WITH_TIMEOUT(!host().process(own), TestBounds::allowMs(2000));
        // Suspending ends the engines but not the application, so that row has no exit code to
        // wait for.
        if (path != "suspend")
            QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(2000));
        // The entry has to go with the process: a leftover one would name an id that the system
        // may give to another program later.
        QTRY_VERIFY(!journal->entry(EngineProcessJournal::kind));
        for (const qint64 pid : foreign)
            QVERIFY2(host().process(pid), qPrintable(host().commandLines().join('\n')));
        // /IM makes taskkill select by file name, which would also end the other program's
        // engines.
        for (const QString& line : host().commandLines())
            QVERIFY2(!line.contains("/IM"), qPrintable(line));
        QVERIFY(host().unknownCommands().isEmpty());
        // The journal lies in a directory shared by all rows, so it is removed to let the next row
        // start without old entries.
        QFile::remove(journalPath);
    }

    void usersOwnProxyIsNeverWritten_data()
    {
        QTest::addColumn<QString>("proxyServer");
        QTest::addColumn<QString>("autoConfigUrl");
        QTest::newRow("company proxy") << "corp:8080" << "";
        QTest::newRow("automatic configuration") << "" << "http://wpad.corp/proxy.pac";
        // A loopback address is not enough to count as ours.
        QTest::newRow("local proxy on another port") << "127.0.0.1:8888" << "";
        // On a default port of ours, but this run never switched to it and no journal names it.
        QTest::newRow("another tool's proxy on 10809") << "127.0.0.1:10809" << "";
    }

    void usersOwnProxyIsNeverWritten()
    {
        QFETCH(QString, proxyServer);
        QFETCH(QString, autoConfigUrl);
        setProxy(proxyServer);
        if (!autoConfigUrl.isEmpty())
            host().setRegistryValue(SimulatedWindows::internetSettingsKey(), "AutoConfigURL", {"REG_SZ", autoConfigUrl});
        const QMap<QString, SimRegistryValue> before = host().internetSettings();
        auto exit = makeExit();
        Async::fireAndForget(exit->handleExit());
        // Waits for the end of the process, so both the fast clean-up and the forced step have had
        // their chance to write.
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes.size(), 1, TestBounds::allowMs(2000));
        QVERIFY(!exit->clientProxySeen());
        // Counting the commands catches a write that puts back an identical value, which comparing
        // the settings before and after cannot show.
        QCOMPARE(host().countOf("reg add"), 0);
        QCOMPARE(host().countOf("reg delete"), 0);
        QCOMPARE(host().internetSettings(), before);
    }

    void hangingCommandsAreStillForcedOut()
    {
        setOurProxy(10808);
        // With these faults neither a kill nor a registry read ever answers, so the time bounds
        // alone must carry the exit forward.
        host().addFault("taskkill", {.hang = true});
        host().addFault("reg query", {.hang = true});
        auto exit = makeExit();
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_windowsDestroyed, 1, TestBounds::allowMs(2000));
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(2000));
        // The last route deletion is also the last command of the forced step, so finding it at
        // the end shows the list was worked through completely.
        QVERIFY(detachedLines().endsWith(routeDeletions().constLast()));
    }

    void lateAnswerAndEngineFlagCountAsClientProxy_data()
    {
        QTest::addColumn<bool>("hangRead");
        QTest::addColumn<bool>("engineFlag");
        QTest::newRow("registry answers after its bound") << false << false;
        QTest::newRow("no answer, engine in system-proxy mode") << true << true;
    }

    void lateAnswerAndEngineFlagCountAsClientProxy()
    {
        QFETCH(bool, hangRead);
        QFETCH(bool, engineFlag);
        setOurProxy(10849); // a moved port
        if (hangRead)
            host().addFault("reg query", {.hang = true});
        else
            host().addFault("reg query", {.delay = Millis(120)});
        // 120 ms is past the 80 ms fast clean-up bound but within the 500 ms query timeout, so the
        // answer is late and still usable.
        ApplicationExit::Engine engine;
        // Each row leaves one source of evidence: the late registry answer while this flag is
        // false, or this flag while the registry never answers.
        engine.systemProxyActive = [engineFlag] { return engineFlag; };
        auto exit = makeExit(engine);
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes.size(), 1, TestBounds::allowMs(2000));
        QVERIFY(exit->clientProxySeen());
        QVERIFY(detachedLines().contains("reg delete " + key() + " /v ProxyServer /f"));
    }

    void savedUserValuesAreWrittenBackAndEnginePidsEnded()
    {
        setOurProxy(10809);
        const qint64 xray = host().addProcess("xray.exe");
        const qint64 hysteria = host().addProcess("hysteria.exe");
        ApplicationExit::Engine engine;
        engine.runningProcessIds = [=] { return QList<qint64>{xray, hysteria}; };
        engine.savedSystemProxy = [] {
            // Enabled, server corp:8080, no automatic configuration, override <local>. The missing
            // value becomes a "reg delete" of AutoConfigURL in the expected list, while the values
            // present become "reg add" lines.
            return std::optional<ProxySettings>(ProxySettings{1, QString("corp:8080"), std::nullopt, QString("<local>")});
        };
        auto exit = makeExit(engine);
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes.size(), 1, TestBounds::allowMs(2000));
        // ProxyServer last: cut short before it, the proxy is still provably ours.
        const QStringList expected = QStringList{"reg add " + key() + " /v ProxyEnable /t REG_DWORD /d 1 /f",
                                                 "reg delete " + key() + " /v AutoConfigURL /f",
                                                 "reg add " + key() + " /v ProxyOverride /t REG_SZ /d <local> /f",
                                                 "reg add " + key() + " /v ProxyServer /t REG_SZ /d corp:8080 /f",
                                                 "taskkill /F /T /PID " + QString::number(xray),
                                                 "taskkill /F /T /PID " + QString::number(hysteria)}
            + routeDeletions();
        QCOMPARE(detachedLines(), expected);
        QTRY_VERIFY(!host().isRunning("hysteria.exe"));
        // Polled, because detached commands run on their own and may finish after the exit code
        // has been recorded.
        QTRY_COMPARE(host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer")->data, QString("corp:8080"));
    }

    // The fast clean-up's switch-off is journalled before it is made; when it cannot be, the
    // proxy stays as it is, for the journal's replay to give the user's values back.
    void theSwitchOffWaitsForItsRecord_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("recorded") << true;
        QTest::newRow("the record failed") << false;
    }
    void theSwitchOffWaitsForItsRecord()
    {
        QFETCH(bool, recorded);
        setOurProxy(10809);
        int records = 0;
        ApplicationExit::Engine engine;
        // The answer decides whether the switch-off goes ahead: true lets ProxyEnable go from 1 to
        // 0, false has to leave it at 1.
        engine.recordProxySwitchOff = [&] {
            ++records;
            // Asked before the write.
            return host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable")->data == "1" && recorded;
        };
        auto exit = makeExit(engine);
        // Runs the safe disconnect on its own, so no forced step follows that could change the
        // proxy afterwards.
        runTask(exit->disconnectVpnSafely());
        QTRY_COMPARE(records, 1);
        QTRY_COMPARE(host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable")->data, QString(recorded ? "0" : "1"));
    }

    // With the user's values in the journal and none in memory (a proxy an earlier run left),
    // the forced clean-up writes nothing over them blindly: the replay writes them and reads
    // them back.
    void aRecordedProxyIsLeftToTheReplay()
    {
        setOurProxy(10809);
        int replays = 0;
        ApplicationExit::Engine engine;
        // savedSystemProxy stays unset, so the journal is the one place that claims to hold the
        // user's values.
        engine.systemProxyRecorded = [] { return true; };
        engine.replayRestoreJournal = [&]() -> QCoro::Task<void> {
            ++replays;
            co_return;
        };
        auto exit = makeExit(engine);
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(3000));
        // The proxy was recognised as ours, so the absence of reg commands below comes from the
        // record and not from a failure to recognise it.
        QVERIFY(exit->clientProxySeen());
        QCOMPARE(detachedLines().filter(QRegularExpression("^reg ")), QStringList());
        QCOMPARE(replays, 1);
    }

    void theForcedSequenceUndoesAnActiveIpv6Protection_data()
    {
        QTest::addColumn<bool>("protectionOn");
        QTest::newRow("protection on") << true;
        QTest::newRow("protection off") << false;
    }

    void theForcedSequenceUndoesAnActiveIpv6Protection()
    {
        QFETCH(bool, protectionOn);
        QDir().mkpath(_platform->paths().applicationSupportDir());
        const QString journal = QDir(_platform->paths().applicationSupportDir()).filePath(RestoreJournal::fileName);
        // Taken before the protection changes anything, so the comparison at the end covers the
        // whole round trip.
        const SimNetworkSnapshot before = host().snapshot();
        Ipv6LeakProtection protection(_platform->hostPointer(), journal, [](const QString&) {});
        if (protectionOn)
            runTask(protection.disable());
        ApplicationExit::Engine engine;
        // The commands are asked for when the hook is called, after the protection was applied.
        // The reference stays valid because protection is declared before exit and so destroyed
        // after it.
        engine.forcedRestoreCommands = [&protection] { return ApplicationExit::commandsOf(protection.restoreInvocations()); };
        auto exit = makeExit(engine);
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(2000));

        QStringList expected = routeDeletions();
        // The undo commands follow the route deletions. Each prefixpolicy line gives a precedence
        // and then a label: ::/0 at 40 ranks above the IPv4-mapped ::ffff:0:0/96 at 35, so native
        // IPv6 is preferred again.
        if (protectionOn)
            expected << "netsh interface ipv6 delete route ::/0 interface=1"
                     << "netsh interface ipv6 set prefixpolicy ::ffff:0:0/96 35 4"
                     << "netsh interface ipv6 set prefixpolicy ::/0 40 1"
                     << "netsh interface ipv6 set prefixpolicy ::1/128 50 0"
                     << "netsh interface teredo set state default" << "netsh interface 6to4 set state default"
                     << "netsh interface isatap set state default"
                     << "powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command Enable-NetAdapterBinding -Name "
                        "'Ethernet' -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue";
        QCOMPARE(detachedLines(), expected);
        // Run on the host, the detached commands give the machine's IPv6 state back.
        QTRY_VERIFY2(host().snapshot() == before, qPrintable(host().snapshot().diff(before)));
        QVERIFY(host().unknownCommands().isEmpty());
        // Removed so that the second row does not find the journal of the first.
        QFile::remove(journal);
    }

    // The start-up sequence's own detached start (what the sandbox uses): every forced command
    // reaches the simulated host, none the machine; a refused start does not stop the rest.
    void theForcedCleanUpStartsEveryCommandThroughThePlatform()
    {
        setOurProxy(10809);
        const qint64 xray = host().addProcess("xray.exe");
        ApplicationExit::Engine engine;
        engine.runningProcessIds = [=] { return QList<qint64>{xray}; };
        SimulatedWindows::CommandFault refused;
        refused.failToStart = true;
        // The fault applies once, to the first of the three route deletions, so commands remain
        // after it that must still be started.
        refused.times = 1;
        host().addFault("route delete 0.0.0.0 mask 128.0.0.0", refused);
        QStringList refusals;
        const int sink = Console::addSink([&](const QString& line) {
            if (line.startsWith("Error during force cleanup: "))
                refusals << line;
        });
        auto exit = makeExit(engine, shortTimings(), true);
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, 3000);
        Console::removeSink(sink);

        const QStringList expected = QStringList{"reg add " + key() + " /v ProxyEnable /t REG_DWORD /d 0 /f",
                                                 "reg delete " + key() + " /v ProxyServer /f"}
            + pidKills({xray}) + routeDeletions();
        QStringList started;
        // The host's list also holds the commands that were awaited, so the detached ones are
        // picked out. The refused start is among them, which is why the full expected list still
        // matches.
        for (const SimulatedWindows::RecordedCommand& command : host().commands())
            if (command.detached)
                started << (QStringList{command.name} + command.args).join(' ');
        QCOMPARE(started, expected);
        QCOMPARE(host().detachedCommandLines().size(), expected.size());
        // One refused start gives one message, and it does not keep the exit code from being
        // recorded.
        QCOMPARE(refusals.size(), 1);
        QVERIFY(refusals.first().contains("route"));
        QVERIFY(host().unknownCommands().isEmpty());
        // The detached reg commands changed the simulated registry as the real ones would.
        QVERIFY(!host().registryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer"));
    }

    void doubleCloseExitsOnce()
    {
        int forcedTimers = 0;
        const int sink = Console::addSink([&](const QString& line) {
            // The "2s" is fixed text in the message: with shortTimings the timer here runs for 800
            // ms.
            if (line.contains("Force exiting app after 2s timeout"))
                ++forcedTimers;
        });
        auto exit = makeExit();
        Async::fireAndForget(exit->handleExit());
        Async::fireAndForget(exit->handleExit());
        QCOMPARE(_dialogsShown, 2);
        // Waiting for both forced timers gives the second close its chance to end the process
        // before the exit codes are compared.
        QTRY_COMPARE_WITH_TIMEOUT(forcedTimers, 2, TestBounds::allowMs(2000));
        Console::removeSink(sink);
        // Each close runs its own sequence, with a dialog and a window step of its own, and just
        // the end of the process is limited to once.
        QCOMPARE(_windowsDestroyed, 2);
        QCOMPARE(_exitCodes, QList<int>{0});
    }

    void minimisingKeepsTheTunnelAndSuspendingCleansUp()
    {
        const qint64 xray = host().addProcess("xray.exe");
        ApplicationExit::Engine engine;
        engine.runningProcessIds = [=] { return QList<qint64>{xray}; };
        auto exit = makeExit(engine);
        exit->onApplicationStateChanged(Qt::ApplicationHidden);
        exit->onApplicationStateChanged(Qt::ApplicationInactive);
        // Hidden and inactive are ordinary states of a minimised window, so no command may be
        // started for them and the engine has to keep running.
        QCOMPARE(host().commands().size(), 0);
        QVERIFY(host().isRunning("xray.exe"));

        exit->onApplicationStateChanged(Qt::ApplicationSuspended);
        QTRY_VERIFY(!host().isRunning("xray.exe"));
        // Suspending cleans up without ending the process.
        QVERIFY(_exitCodes.isEmpty());
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the generated .moc has to be included
// here, after the full class definition.
QV_REGISTER_TEST(ApplicationExitTest)
#include "ApplicationExitTest.moc"
