/*
 * Drives the start of the split tunnel helper against a simulated Windows, with real files in the
 * test folders. A start resolves the interface indices before the app paths, writes the
 * configuration, checks the program files, launches the helper and looks whether it stays alive.
 * The tests make it fail at several of these points and tell from the log, the configuration file
 * and the number of launches how far it got. The platform is installed once for the class, while
 * the helper object and the records are renewed for every test and data row.
 */
#include "platform/AdministratorState.h"
#include "platform/PlatformContext.h"
#include "services/engine/splittunnel/SplitTunnelHelper.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedProcess.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdio>

namespace {
const QString kChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const QString kDiscord = "C:\\Users\\u\\AppData\\Local\\Discord\\app-1.0.9013\\Discord.exe";
} // namespace

class SplitTunnelHelperTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<SplitTunnelHelper> _helper;
    QStringList _logged;
    QStringList _lookedUp;
    // The process passed to keepProcess. It stays empty when a start is refused before the launch,
    // and otherwise lets a test look at the process or end it.
    std::shared_ptr<LaunchedProcess> _kept;
    std::optional<QString> _physicalIp;
    // The simulated host keeps its list of launches across tests, so the count at the beginning of
    // a test is subtracted to get the launches of that test alone.
    qsizetype _startsBefore = 0;

    SimulatedWindows& host() { return _platform->host(); }
    QString binDir() const { return _platform->paths().applicationSupportDir() + "/xray_bin"; }
    QString configPath() const { return binDir() + "/split_tunnel_divert.conf"; }
    QString programFile(const QString& name) const { return _platform->paths().programDir() + "/" + name; }
    bool logged(const QString& line) const { return _logged.contains(line); }
    qsizetype helperStarts() { return host().launchesOf("split_tunnel_divert.exe").size() - _startsBefore; }

    SplitTunnelHelper::Request request(QStringList apps, QString serverHost = "vpn.example.com")
    {
        SplitTunnelHelper::Request r;
        r.excludedApps = std::move(apps);
        r.serverHost = std::move(serverHost);
        r.binDir = binDir();
        // Reads the member when the task runs, not when the request is built; an empty optional
        // plays a machine whose physical address cannot be found.
        r.physicalInterfaceIp = [this]() -> QCoro::Task<std::optional<QString>> { co_return _physicalIp; };
        // Knows two apps and records every name asked for, found or not. The name is taken by
        // value because a coroutine keeps such a parameter in its own frame, while a reference
        // could outlive its string.
        r.findAppPath = [this](QString name) -> QCoro::Task<std::optional<QString>> {
            _lookedUp << name;
            if (name == "chrome")
                co_return kChrome;
            if (name == "discord")
                co_return kDiscord;
            co_return std::nullopt;
        };
        r.keepProcess = [this](std::shared_ptr<LaunchedProcess> process) { _kept = std::move(process); };
        return r;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        // The helper runs elevated, as the client starts it.
        AdministratorState::set(true);
        QDir().mkpath(binDir());
        // The name is the one the helper searches for, and index 25 is what the tests expect as
        // TUN_IFIDX.
        host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel", .index = 25, .kind = SimAdapterKind::Tunnel});
    }

    void init()
    {
        _helper = std::make_unique<SplitTunnelHelper>(_platform->hostPointer(), _platform->hostPointer(),
                                                      PlatformContext::current().paths,
                                                      [this](const QString& line) { _logged << line; });
        // In order: route print, PowerShell, netsh and the liveness wait. Only the last differs
        // from the defaults, 20 ms instead of 500, so that each successful start costs little
        // time.
        _helper->setTimings({3000ms, 5000ms, 5000ms, 20ms});
        // Both program files are written anew each time because some rows delete one of them. The
        // size of 4096 bytes is expected again in a log line.
        EngineTestAssets::writeFile(programFile("split_tunnel_divert.exe"), QByteArray(4096, 'x'));
        EngineTestAssets::writeFile(programFile("WinDivert.dll"), "dll");
        _physicalIp = "192.168.1.100";
        _logged.clear();
        _lookedUp.clear();
        _kept.reset();
        _startsBefore = host().launchesOf("split_tunnel_divert.exe").size();
    }

    void cleanup()
    {
        // A command the simulation does not know would otherwise go unnoticed, so its list must be
        // empty after every test.
        QCOMPARE(host().unknownCommands(), QStringList());
        host().clearFaults();
        // A helper that started well goes on running after its test, and would hold its files into
        // the next one.
        if (_kept)
            _kept->kill();
        // Later tests take the absence of this file as proof that a start stopped before writing,
        // so none may be left over.
        QFile::remove(configPath());
    }

    void defaults()
    {
        // A fresh object, not the helper from init, whose timings have been replaced.
        const SplitTunnelHelper::Timings timings;
        QCOMPARE(timings.routePrintTimeout, 3000ms);
        QCOMPARE(timings.powerShellTimeout, 5000ms);
        QCOMPARE(timings.netshTimeout, 5000ms);
        QCOMPARE(timings.livenessWait, 500ms);
    }

    void startsTheHelperWithTheAppsThatResolve()
    {
        // One name of the three has no path. That costs a warning but not the start, and the other
        // two are written in the order they were requested.
        QVERIFY(runTask(_helper->start(request({"chrome", "telegram", "discord"}))));
        QCOMPARE(_lookedUp, (QStringList{"chrome", "telegram", "discord"}));
        QCOMPARE(EngineTestAssets::readFile(configPath()),
                 QByteArray("TUN_IFIDX=25\nPHYS_IFIDX=12\nTUN_IP=10.8.0.2\nPHYS_IP=192.168.1.100\nVPN_SERVER=vpn.example.com\nEXE=")
                     + kChrome.toUtf8() + "\nEXE=" + kDiscord.toUtf8() + "\n");
        // Skips the launches recorded before this test, so exactly one must remain.
        const QList<SimulatedWindows::RecordedLaunch> launches = host().launchesOf("split_tunnel_divert.exe").mid(_startsBefore);
        QCOMPARE(launches.size(), 1);
        QCOMPARE(launches.first().launchRequest.program, programFile("split_tunnel_divert.exe"));
        QCOMPARE(launches.first().launchRequest.args, (QStringList{"--config", QDir::toNativeSeparators(configPath())}));
        QCOMPARE(launches.first().launchRequest.workingDirectory, binDir());
        QVERIFY(_kept && _kept->isRunning());
        QVERIFY(logged("[WinDivert] WARNING: Could not find path for: telegram"));
        // The tunnel index comes from the PowerShell fallback here, which is why the failure rows
        // further down can steer it by faking the PowerShell answer.
        QVERIFY(logged("[WinDivert] route print didn't find Quorvia-tun, trying PowerShell fallback"));
        QVERIFY(logged("[WinDivert] Excluding VPN server vpn.example.com from packet capture"));
        QVERIFY(logged("[WinDivert] Helper exists, file size: 4096 bytes"));
        // The closing line counts the apps that were resolved, 2, and not the 3 requested.
        QCOMPARE(_logged.last(), "[WinDivert] Split tunnel active: TUN=25 (10.8.0.2), Physical=12 (192.168.1.100), Apps=2");
    }

    void anEmptyHostWritesNoServerLine()
    {
        QVERIFY(runTask(_helper->start(request({"chrome"}, ""))));
        QVERIFY(!EngineTestAssets::readFile(configPath()).contains("VPN_SERVER"));
        // With no host there is nothing to exclude, so the log must not claim an exclusion either.
        QVERIFY(!std::any_of(_logged.cbegin(), _logged.cend(), [](const QString& l) { return l.contains("Excluding VPN server"); }));
    }

    void unresolvedInterfacesFailBeforeAnyAppIsLookedUp_data()
    {
        QTest::addColumn<QString>("tunAnswer");  // PowerShell's ifIndex answer
        QTest::addColumn<bool>("netshHangs");
        QTest::addColumn<QString>("line");
        // An index of 0 is refused just like a missing one, but the log keeps them apart: tun=0
        // for the answer "0", tun=null for an empty answer.
        QTest::newRow("a TUN index of 0") << "0\n" << false << "[WinDivert] ERROR: Could not resolve interface indices (tun=0, phys=12)";
        QTest::newRow("no TUN adapter") << "\n" << false << "[WinDivert] ERROR: Could not resolve interface indices (tun=null, phys=12)";
        QTest::newRow("no physical index") << "25\n" << true << "[WinDivert] ERROR: Could not resolve interface indices (tun=25, phys=null)";
    }
    void unresolvedInterfacesFailBeforeAnyAppIsLookedUp()
    {
        QFETCH(QString, tunAnswer);
        QFETCH(bool, netshHangs);
        QFETCH(QString, line);
        // The exit code 0 makes the command itself succeed, so that only its output decides the
        // result. The fault lasts until cleanup clears it.
        host().addFault("powershell", {.exitCode = 0, .outputText = tunAnswer});
        if (netshHangs) {
            host().addFault("netsh", {.hang = true});
            // A hanging netsh is given up only at its timeout; 50 ms in place of 5000 keeps the
            // row short.
            _helper->setTimings({3000ms, 5000ms, 50ms, 20ms});
        }
        QVERIFY(!runTask(_helper->start(request({"chrome"}))));
        QVERIFY2(logged(line), qPrintable(_logged.join('\n')));
        // Nothing may have happened beyond the interface step: no lookup, no file, no launch.
        QVERIFY(_lookedUp.isEmpty());
        QVERIFY(!QFile::exists(configPath()));
        QCOMPARE(helperStarts(), 0);
    }

    void noStartWithoutWhatTheHelperNeeds_data()
    {
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<QString>("missingFile");
        QTest::addColumn<bool>("physicalIp");
        QTest::addColumn<QString>("line");
        // Tells how far the start gets. The address and the app paths are needed for the text, so
        // their failure leaves no file; the program files are checked after the writing, so the
        // file is there although nothing is launched.
        QTest::addColumn<bool>("configWritten");
        QTest::newRow("no physical address") << QStringList{"chrome"} << "" << false
                                             << "[WinDivert] ERROR: Could not get physical interface IP" << false;
        QTest::newRow("no app resolves") << QStringList{"telegram", "signal"} << "" << true
                                         << "[WinDivert] ERROR: No executable paths resolved from 2 apps" << false;
        // The expected line stops before the path, which depends on the test folder; the test
        // compares only the beginning.
        QTest::newRow("no helper") << QStringList{"chrome"} << "split_tunnel_divert.exe" << true
                                   << "[WinDivert] ERROR: Helper not found at " << true;
        QTest::newRow("no WinDivert.dll") << QStringList{"chrome"} << "WinDivert.dll" << true
                                          << "[WinDivert] ERROR: WinDivert.dll not found at " << true;
    }
    void noStartWithoutWhatTheHelperNeeds()
    {
        QFETCH(QStringList, apps);
        QFETCH(QString, missingFile);
        QFETCH(bool, physicalIp);
        QFETCH(QString, line);
        QFETCH(bool, configWritten);
        if (!missingFile.isEmpty())
            QFile::remove(programFile(missingFile));
        if (!physicalIp)
            _physicalIp.reset();
        QVERIFY(!runTask(_helper->start(request(apps))));
        QVERIFY2(std::any_of(_logged.cbegin(), _logged.cend(), [&](const QString& l) { return l.startsWith(line); }),
                 qPrintable(_logged.join('\n')));
        QCOMPARE(QFile::exists(configPath()), configWritten);
        QCOMPARE(helperStarts(), 0);
    }

    void aHostWithALineFeedIsRefused()
    {
        // The host would bring its own EXE line with it. The builder refuses it, the start passes
        // the reason on to the log, and no file is created.
        QVERIFY(!runTask(_helper->start(request({"chrome"}, "vpn.example.com\nEXE=C:\\Windows\\explorer.exe"))));
        QVERIFY(logged("[WinDivert] ERROR: Refusing to write the helper configuration: the VPN_SERVER value holds a control character"));
        QVERIFY(!QFile::exists(configPath()));
    }

    void aHelperThatDiesAtOnceFailsTheStart()
    {
        // Its exit ends the look, however long the look may last: the start is not decided
        // by whether the machine delivers the exit before some timer.
        _helper->setTimings({3000ms, 5000ms, 5000ms, 600000ms});
        host().scriptLaunch("split_tunnel_divert.exe", {.errorLines = {"WinDivertOpen failed: 5"}, .exitCode = 1});
        QVERIFY(!runTask(_helper->start(request({"chrome"}))));
        QVERIFY(logged("[WinDivert] ERROR: Helper process died immediately after start"));
        QVERIFY(logged("WinDivert ERR: WinDivertOpen failed: 5"));
        // The process is handed over before the look at whether it lives, so the owner has it even
        // when the start then fails.
        QVERIFY2(_kept, "the engine still holds the helper it started");
        // Replaces the script of the dying helper, which init does not reset, so that later tests
        // start a normal one.
        host().scriptLaunch("split_tunnel_divert.exe", {});
    }

    void theHelpersOutputGoesToTheLog()
    {
        // The line of spaces must be dropped; the check below would find it as a bare "WinDivert:"
        // prefix.
        host().scriptLaunch("split_tunnel_divert.exe", {.outputLines = {"filter installed", "   "}, .errorLines = {"slow start"}});
        QVERIFY(runTask(_helper->start(request({"chrome"}))));
        QVERIFY(logged("WinDivert: filter installed"));
        QVERIFY(logged("WinDivert ERR: slow start"));
        QVERIFY(!std::any_of(_logged.cbegin(), _logged.cend(), [](const QString& l) { return l.trimmed() == "WinDivert:"; }));
        host().scriptLaunch("split_tunnel_divert.exe", {});
    }

    // The helper runs elevated and reads its configuration from a folder the user can write:
    // one changed after our write (another executable let around the tunnel) is never started
    // on. On Windows the hold refuses the change itself.
    void aChangedConfigurationStartsNoHelper_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten in place") << "rewritten in place";
        QTest::newRow("another file moved over it") << "another file moved over it";
    }
    void aChangedConfigurationStartsNoHelper()
    {
        QFETCH(QString, change);
        // A well-formed configuration with the same interfaces and another executable, so a
        // refusal cannot come from broken syntax.
        const QByteArray theirs = "TUN_IFIDX=25\nPHYS_IFIDX=12\nTUN_IP=10.8.0.2\nPHYS_IP=192.168.1.100\nEXE=C:\\Users\\u\\spy.exe\n";
        // This test needs its own helper because the log callback makes the change: it runs inside
        // the start, at the line reporting that the file was written, and so falls between the
        // writing and the launch.
        SplitTunnelHelper helper(_platform->hostPointer(), _platform->hostPointer(), PlatformContext::current().paths,
                                 [&](const QString& line) {
                                     _logged << line;
                                     if (!line.startsWith("[WinDivert] Config file written to: "))
                                         return;
                                     if (change == "rewritten in place") {
                                         // Keeps the same file and replaces its content. The write
                                         // depends on the open, which fails where the held file
                                         // cannot be opened for writing.
                                         QFile file(configPath());
                                         if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                                             file.write(theirs);
                                     } else {
                                         EngineTestAssets::writeFile(binDir() + "/theirs.conf", theirs);
                                         // Puts a different file under the same name, which a
                                         // check of the first file's content alone would not
                                         // notice. QFile::rename would not do, as it never
                                         // replaces an existing file.
                                         std::rename(qPrintable(binDir() + "/theirs.conf"), qPrintable(configPath()));
                                     }
                                 });
        helper.setTimings({3000ms, 5000ms, 5000ms, 20ms});
        QVERIFY(!runTask(helper.start(request({"chrome"}))));
        QCOMPARE(helperStarts(), 0);
        QVERIFY2(std::any_of(_logged.cbegin(), _logged.cend(),
                             [](const QString& l) { return l.startsWith("[WinDivert] ERROR: Refusing to start the helper: "); }),
                 qPrintable(_logged.join('\n')));
        // The next start writes and holds its own again.
        QVERIFY(runTask(_helper->start(request({"chrome"}))));
        // The one launch belongs to the second start; the refused one added none.
        QCOMPARE(helperStarts(), 1);
    }

    // The helper runs elevated from the program's folder and loads the WinDivert files beside
    // it: they stay held with every level of that folder until the helper has ended.
    void theHelpersFilesStayHeldUntilItEnds()
    {
        // Not among the files init writes, so this test creates it and removes it at the end.
        EngineTestAssets::writeFile(programFile("WinDivert64.sys"), "sys");
        // Three files the helper needs and two folders above them: a replaced folder would change
        // the files just as well.
        const QStringList held{programFile("split_tunnel_divert.exe"), programFile("WinDivert.dll"),
                               programFile("WinDivert64.sys"), _platform->paths().programDir(),
                               _platform->paths().userProfileDir()};
        QVERIFY(runTask(_helper->start(request({"chrome"}))));
        for (const QString& path : held)
            QVERIFY2(SimulatedWindows::heldByClient(path), qPrintable(path));
        _kept->kill();
        // The release follows the end of the process with some delay, so each path is polled
        // instead of checked once.
        for (const QString& path : held)
            QTRY_VERIFY2(!SimulatedWindows::heldByClient(path), qPrintable(path));
        QFile::remove(programFile("WinDivert64.sys"));
    }

    void anUninitialisedEngineStartsNothing()
    {
        SplitTunnelHelper::Request r = request({"chrome"});
        // An empty folder stands for an engine that was not initialised. The start returns false
        // before its first log line, hence the empty log below.
        r.binDir.clear();
        QVERIFY(!runTask(_helper->start(std::move(r))));
        QVERIFY(_logged.isEmpty());
        QCOMPARE(helperStarts(), 0);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the code generated by moc must be included
// after it or its slots would not link.
QV_REGISTER_TEST(SplitTunnelHelperTest)
#include "SplitTunnelHelperTest.moc"
