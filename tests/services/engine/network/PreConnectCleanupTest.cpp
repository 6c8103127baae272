/*
 * Checks what PreConnectCleanup does before a connect: freeing the local proxy ports, stopping
 * running services and ending leftover engine processes without touching programs of others.
 * Processes, listings and taskkill are simulated, while the Engine view hands in callbacks whose
 * effects the tests count. forceCleanupBeforeConnect() deals with services and ports before it
 * asks whether leftovers exist; ensureLocalProxyPorts() may instead move the port set.
 * LocalPortSet::current() is shared by all tests, so init() sets its defaults anew each time.
 */
#include "base/Async.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/network/PreConnectCleanup.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTcpServer>
#include <QTest>

namespace {
// The static local reserves the block once, on first use, and every later call returns the same
// first port.
int base()
{
    static const int first = TestPorts::reserveBlock();
    return first;
}
const QString kEngineFolder = "C:\\Users\\u\\AppData\\Roaming\\Quorvia\\Quorvia\\xray_bin";
} // namespace

class PreConnectCleanupTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    std::unique_ptr<PreConnectCleanup> _cleanup;
    QStringList _logged;
    bool _leftovers = false;
    int _routeCleanups = 0;
    int _forgets = 0;

    SimulatedWindows& host() { return *_host; }
    PreConnectCleanup& cleaner() { return *_cleanup; }
    bool logged(const QString& line) const { return _logged.contains(line); }
    // Reads the default port, not the current one, so it stays the same after the port set has
    // moved. It is meaningful once init() has set the defaults.
    int socksPort() const { return LocalPortSet::current().defaults().socksPort; }

    // Port 0 means the process listens on nothing. The socket exists in the simulated listing
    // alone; no real port is opened. The path is set separately because ownership is judged by
    // folder as well as by image name.
    qint64 engineProcess(const QString& image, const QString& folder, int port = 0)
    {
        QList<SimSocket> listening;
        if (port)
            listening << SimSocket{"TCP", "127.0.0.1", port};
        const qint64 pid = host().addProcess(image, listening);
        host().process(pid)->executablePath = folder + "\\" + image;
        return pid;
    }

    // The callbacks capture this and read the fields when called, so a test may change _leftovers
    // up to the moment the cleanup asks for it.
    PreConnectCleanup::Engine engine()
    {
        PreConnectCleanup::Engine view;
        view.engineFolder = kEngineFolder;
        view.hasLeftovers = [this] { return _leftovers; };
        view.cleanupLeftoverRoutes = [this]() -> QCoro::Task<void> {
            ++_routeCleanups;
            co_return;
        };
        view.forgetProcessesAndFlags = [this] { ++_forgets; };
        return view;
    }

private slots:
    void init()
    {
        _host = std::make_shared<SimulatedWindows>();
        // The last argument is the client's own process id, which the cleanup must not kill.
        _cleanup = std::make_unique<PreConnectCleanup>(_host, [this](const QString& line) { _logged << line; },
                                                       SimulatedWindows::clientPid);
        PreConnectCleanup::Timings timings;
        // Keeps the service that never stops from costing more than 50ms; the two pauses are cut
        // to 1ms for the same reason.
        timings.serviceStopBound = 50ms;
        timings.portSettlePause = 1ms;
        timings.cleanupSettlePause = 1ms;
        _cleanup->setTimings(timings);
        LocalPortSet::current().setDefaults({base() + 8, base() + 7, base() + 9, base() + 10, base() + 11});
        _logged.clear();
        _leftovers = false;
        _routeCleanups = 0;
        _forgets = 0;
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults()
    {
        const PreConnectCleanup::Timings timings;
        QCOMPARE(timings.netstatTimeout, 2000ms);
        QCOMPARE(timings.tasklistTimeout, 2000ms);
        QCOMPARE(timings.killTimeout, 2000ms);
        QCOMPARE(timings.leftoverKillTimeout, 1000ms);
        QCOMPARE(timings.serviceStopBound, 500ms);
        QCOMPARE(timings.portSettlePause, 150ms);
        QCOMPARE(timings.cleanupSettlePause, 200ms);
        // Names in lower case; a process called "Quorvia.exe" is still matched further down, so
        // the comparison ignores case.
        QCOMPARE(PreConnectCleanup::ownComponentImages, (QStringList{"xray.exe", "tun2socks.exe", "quorvia.exe"}));
    }

    // Paths are compared as folders, not as plain text: case and slash direction do not matter,
    // ".." is resolved first, and "xray_bin_old" is not inside "xray_bin" although it starts with
    // it.
    void whatLiesInTheEngineFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("the engine") << kEngineFolder + "\\xray.exe" << true;
        QTest::newRow("other case and separators") << "c:/users/U/AppData/Roaming/Quorvia/Quorvia/XRAY_BIN/xray.exe" << true;
        QTest::newRow("a folder that only starts alike") << kEngineFolder + "_old\\xray.exe" << false;
        QTest::newRow("out through ..") << kEngineFolder + "\\..\\xray.exe" << false;
        QTest::newRow("another client's engine") << "C:\\Program Files\\v2rayN\\bin\\xray.exe" << false;
        QTest::newRow("unknown path") << "" << false;
    }
    void whatLiesInTheEngineFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(PreConnectCleanup::liesIn(path, kEngineFolder), inside);
    }

    void ourLeftoverXrayOnTheSocksPortIsKilledById()
    {
        const qint64 xray = engineProcess("xray.exe", kEngineFolder, socksPort());
        // A child of the engine process, there to show that the kill takes the whole tree, which
        // is what /T asks of taskkill.
        const qint64 child = host().addProcess("xray-child.exe", {}, xray);
        runTask(cleaner().forceCleanupBeforeConnect(engine()));
        QVERIFY(!host().process(xray));
        QVERIFY(!host().process(child));
        QVERIFY(host().wasRun(QStringLiteral("taskkill /PID %1 /T /F").arg(xray)));
        QVERIFY(logged(QStringLiteral("Detected port %1 in use by PID(s): %2").arg(socksPort()).arg(xray)));
        QVERIFY(logged(QStringLiteral("Killing process holding local proxy port: PID %1 (xray.exe)").arg(xray)));
        // With _leftovers false the cleanup stops here, after the port holder has been killed:
        // freeing ports does not depend on leftovers being reported.
        QVERIFY(logged("Force cleanup skipped (already clean)"));
        QCOMPARE(LocalPortSet::current().ports(), LocalPortSet::current().defaults());
    }

    // The last two rows carry the name of an engine component but run from another folder, so the
    // image name alone must not be enough to kill.
    void portHoldersThatAreNotOursAreLeftRunning_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("folder");
        QTest::newRow("another program") << "nginx.exe" << "C:\\nginx";
        QTest::newRow("another client's xray") << "xray.exe" << "C:\\Program Files\\v2rayN\\bin";
        QTest::newRow("tun2socks elsewhere") << "tun2socks.exe" << "C:\\Tools";
    }
    void portHoldersThatAreNotOursAreLeftRunning()
    {
        QFETCH(QString, image);
        QFETCH(QString, folder);
        const qint64 pid = engineProcess(image, folder, socksPort());
        // False tells the caller that a port is still held; the process must survive and no
        // taskkill may be issued at all.
        QVERIFY(!runTask(cleaner().tryFreeLocalProxyPorts(kEngineFolder)));
        QVERIFY(host().process(pid));
        QVERIFY(!host().wasRun("taskkill"));
        QVERIFY(logged(QStringLiteral("Port conflict: PID %1 (%2) is using a required local port; not killing automatically")
                           .arg(pid)
                           .arg(image)));
    }

    void aForeignHolderMovesThePortSet()
    {
        QTcpServer foreign;
        // The port is taken twice, for real by this server and in the simulated listing by the
        // process below. The first makes the port unusable, the second gives the cleanup a holder
        // to name and refuse to kill.
        QVERIFY(foreign.listen(QHostAddress::LocalHost, quint16(socksPort())));
        const qint64 pid = engineProcess("nginx.exe", "C:\\nginx", socksPort());
        QVERIFY(runTask(cleaner().ensureLocalProxyPorts(engine())));
        QVERIFY(host().process(pid));
        QVERIFY(logged("Local proxy ports in use — attempting cleanup of our own leftovers first..."));
        QVERIFY(logged("Ports still held by third-party processes — relocating rather than aborting"));
        QVERIFY(LocalPortSet::current().socksPort() != socksPort());
        // The next connect starts from the defaults again.
        foreign.close();
        // The simulated process still lists the port, but the real one is free again, so returning
        // to the defaults shows that availability is judged on the real port.
        QVERIFY(runTask(cleaner().ensureLocalProxyPorts(engine())));
        QCOMPARE(LocalPortSet::current().ports(), LocalPortSet::current().defaults());
    }

    void aTasklistInAnotherLanguageKillsNothing()
    {
        host().setLanguage(SimulatedWindows::Language::Chinese);
        host().setGbkOutput(true);
        const qint64 xray = engineProcess("xray.exe", kEngineFolder, socksPort());
        // The process has gone between netstat and tasklist.
        host().addFault("tasklist", {.exitCode = 0, .outputText = QString::fromUtf8("信息: 没有运行的任务匹配指定标准。\n")});
        // The first word of the message, "信息:", is taken for the image name. It matches no
        // component, so nothing is killed even though the process id belongs to an engine in our
        // own folder.
        QVERIFY(!runTask(cleaner().tryFreeLocalProxyPorts(kEngineFolder)));
        QVERIFY(!host().wasRun("taskkill"));
        QVERIFY(host().process(xray));
        QVERIFY(logged(QString::fromUtf8("Port conflict: PID %1 (信息:) is using a required local port; not killing automatically").arg(xray)));
    }

    void theClientItselfAndQuorviaElsewhere()
    {
        QVERIFY(runTask(cleaner().tryKillPidIfOwnedByVpnComponents(SimulatedWindows::clientPid, kEngineFolder)));
        QVERIFY(runTask(cleaner().tryKillPidIfOwnedByVpnComponents(0, kEngineFolder)));
        // Both ids count as dealt with before any listing is made. This must be checked here,
        // since the next call does run commands.
        QVERIFY(host().commands().isEmpty());
        const qint64 other = engineProcess("Quorvia.exe", "D:\\Portable\\Quorvia");
        // The client's own image is killed wherever it lies, whereas xray.exe and tun2socks.exe
        // have to be in the engine folder.
        QVERIFY(runTask(cleaner().tryKillPidIfOwnedByVpnComponents(other, kEngineFolder)));
        QVERIFY(!host().process(other));
    }

    void aCleanRunStopsEarlyAndAFailedOneEndsOurEngines_data()
    {
        QTest::addColumn<bool>("leftovers");
        QTest::newRow("after a clean disconnect") << false;
        QTest::newRow("after a failed connect") << true;
    }
    void aCleanRunStopsEarlyAndAFailedOneEndsOurEngines()
    {
        QFETCH(bool, leftovers);
        _leftovers = leftovers;
        // None of the three listens on a port, so the port step finds no holder and any kill comes
        // from the leftover step.
        const qint64 ourXray = engineProcess("xray.exe", kEngineFolder);
        const qint64 ourTun = engineProcess("tun2socks.exe", kEngineFolder);
        const qint64 theirXray = engineProcess("xray.exe", "C:\\Program Files\\v2rayN\\bin");
        runTask(cleaner().forceCleanupBeforeConnect(engine()));
        QCOMPARE(logged("Force cleanup skipped (already clean)"), !leftovers);
        QCOMPARE(logged("Force cleanup complete"), leftovers);
        // Comparing with leftovers covers both rows: the engines are gone after a failed connect
        // and still running after a clean disconnect.
        QCOMPARE(!host().process(ourXray), leftovers);
        QCOMPARE(!host().process(ourTun), leftovers);
        QVERIFY2(host().process(theirXray), "another program's xray.exe is never ended");
        // Ending by image name would hit every xray.exe, including the other program's, so kills
        // must go by process id.
        QVERIFY(!host().wasRun("taskkill /F /IM"));
        QCOMPARE(_routeCleanups, leftovers ? 1 : 0);
        QCOMPARE(_forgets, leftovers ? 1 : 0);
        if (leftovers) {
            QVERIFY(host().wasRun(QStringLiteral("taskkill /PID %1 /F").arg(ourXray)));
            // Leftover kills use their own shorter bound of 1000ms, not the 2000ms for port
            // holders.
            QCOMPARE(host().commandsStartingWith("taskkill").first().timeout, 1000ms);
        }
    }

    void aListingThatFailsEndsNothing()
    {
        _leftovers = true;
        const qint64 ours = engineProcess("xray.exe", kEngineFolder);
        host().addFault("powershell", {.hang = true});
        // A fresh Timings replaces the one from init() completely, so values not set here are back
        // at their defaults.
        PreConnectCleanup::Timings timings;
        timings.processListTimeout = 50ms;
        timings.cleanupSettlePause = 1ms;
        cleaner().setTimings(timings);
        runTask(cleaner().forceCleanupBeforeConnect(engine()));
        QVERIFY(host().process(ours));
        QVERIFY(logged("Could not list the engine processes; none ended"));
        // A failed listing skips the kills but does not abort the rest of the cleanup.
        QVERIFY(logged("Force cleanup complete"));
    }

    void runningServicesAreStoppedFirstWithinTheirBound()
    {
        // Left incomplete during the cleanup, so the first service's stop task stays suspended
        // until the 50ms bound gives up on it.
        Async::Completer<> neverStops;
        bool relayRunning = true;
        int proxyStops = 0;
        PreConnectCleanup::Engine view = engine();
        view.services << PreConnectCleanup::LocalService{
            "Stopping rate-limiting proxy before reconnect...", "Rate-limiting proxy stop timed out",
            [&] { return relayRunning; },
            [neverStops] {
                // The completer is passed as a parameter because a coroutine keeps by-value
                // parameters in its own frame. Captures would live in the lambda object, which is
                // gone once this callback returns, while the task is still waiting.
                return [](Async::Completer<> stopped) -> QCoro::Task<void> { co_await stopped.wait(); }(neverStops);
            }};
        view.services << PreConnectCleanup::LocalService{
            "Stopping HTTP-to-SOCKS proxy before reconnect...", "HTTP-to-SOCKS proxy stop timed out", [] { return false; },
            [&]() -> QCoro::Task<void> {
                // Must stay at 0: this service reports that it is not running, so its stop
                // callback is not to be called.
                ++proxyStops;
                co_return;
            }};
        runTask(cleaner().forceCleanupBeforeConnect(view));
        // The order matters here: the service is stopped and timed out before any later step logs
        // a line.
        QCOMPARE(_logged.mid(0, 3), (QStringList{"Force cleanup before new connection...",
                                                 "Stopping rate-limiting proxy before reconnect...",
                                                 "Rate-limiting proxy stop timed out"}));
        QCOMPARE(proxyStops, 0);
        // Releases the task left waiting after the timeout, so that it can finish before the test
        // ends.
        neverStops.complete();
    }
};

QV_REGISTER_TEST(PreConnectCleanupTest)
#include "PreConnectCleanupTest.moc"
