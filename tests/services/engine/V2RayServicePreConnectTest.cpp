/*
 * Puts the singleton engine into a chosen state on a simulated host, runs one pre-connect step and
 * judges it by the console lines, the commands the host recorded and the state left behind. The
 * tests share that engine, the relay singleton and the current port set. cleanup() therefore
 * resets the failure flag and the ports after each test, and reports a failure if the host met a
 * command it does not know.
 */
#include "services/engine/V2RayService.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "V2RayServiceTestAccess.h"

#include <QTcpServer>
#include <QTest>

// The engine's pre-connect steps over its own state: what the clean-up reads and resets of it,
// and the loopback services it stops first.
class V2RayServicePreConnectTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    LocalPortSet::Ports _defaults;

    SimulatedWindows& host() { return _platform->host(); }
    static V2RayServiceTestAccess& access()
    {
        static V2RayServiceTestAccess access(V2RayService::instance());
        return access;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _defaults = TestPorts::reservePortSet();
        LocalPortSet::current().setDefaults(_defaults);
    }

    void cleanup()
    {
        QCOMPARE(host().unknownCommands(), QStringList());
        access()._lastAttemptFailed = false;
        LocalPortSet::current().resetToDefaults();
    }

    void theRelayIsStoppedBeforeTheCleanupTestsThePorts()
    {
        RateLimitingProxy& relay = RateLimitingProxy::instance();
        QVERIFY(runTask(relay.start()));
        ConsoleCapture console(false);
        // With _lastAttemptFailed false the full clean-up is skipped, yet the relay is stopped all
        // the same. The HTTP-to-SOCKS proxy was not started here, so its line must be missing.
        runTask(access()._forceCleanupBeforeConnect());
        QVERIFY(!relay.isRunning());
        QVERIFY(console.contains("Stopping rate-limiting proxy before reconnect..."));
        QVERIFY(!console.contains("Stopping HTTP-to-SOCKS proxy before reconnect..."));
        QVERIFY(console.contains("Force cleanup skipped (already clean)"));
    }

    void afterAFailedAttemptTheEngineForgetsItsProcessesAndFlags()
    {
        const LaunchResult stray = runTask(host().start({"C:\\elsewhere\\split_tunnel_divert.exe", {}, {}, {}}));
        access()._processes.setSplitTunnel(stray.process);
        access().setConnected(true);
        // Unlike in the test above, the engine now counts as left dirty, so the clean-up runs in
        // full.
        access()._lastAttemptFailed = true;
        ConsoleCapture console(false);
        runTask(access()._forceCleanupBeforeConnect());
        QVERIFY(console.contains("Force cleanup complete"));
        QVERIFY(!access()._processes.splitTunnel());
        QVERIFY(stray.process->isRunning()); // forgotten, not ended
        QVERIFY(!access()._routingConfigured());
        QVERIFY(!access()._activity.connected());
        QVERIFY(host().wasRun("route delete 0.0.0.0 mask 0.0.0.0 10.8.0.1"));
        stray.process->kill();
    }

    void aForeignHolderMovesThePortSet()
    {
        QTcpServer foreign;
        // The socket makes the port really busy, while the process entry below gives the simulated
        // host an owner for it. The engine has to move its ports and leave that owner running.
        QVERIFY(foreign.listen(QHostAddress::LocalHost, quint16(_defaults.httpPort)));
        const qint64 pid = host().addProcess("nginx.exe", {{"TCP", "127.0.0.1", _defaults.httpPort}});
        QVERIFY(runTask(access()._ensureLocalProxyPorts()));
        QVERIFY(V2RayService::httpPort() != _defaults.httpPort);
        QVERIFY(host().process(pid));
    }
};

QV_REGISTER_TEST(V2RayServicePreConnectTest)
#include "V2RayServicePreConnectTest.moc"
