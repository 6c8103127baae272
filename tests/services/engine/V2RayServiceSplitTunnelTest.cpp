#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QTest>

// The engine's split-tunnel start over its collaborators: the manager turns the names into
// paths, the gateway discovery gives the physical address, and the helper runs in the engine's
// folder, held by the engine.
class V2RayServiceSplitTunnelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    SimulatedWindows& host() { return _platform->host(); }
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
        V2RayService::Timings timings;
        timings.routeCleanupTimeout = 2000ms;
        engine().setTimings(timings);
        runTask(engine().initialize());
        SplitTunnelHelper::Timings helperTimings;
        helperTimings.livenessWait = 20ms;
        access()._splitTunnelHelper.setTimings(helperTimings);
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void theHelperStartsWithTheAppsTheManagerFinds()
    {
        host().addAdapter({.name = "Quorvia-tun", .description = "Quorvia Tunnel", .index = 25, .kind = SimAdapterKind::Tunnel});
        host().addFile("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
        EngineTestAssets::writeFile(_platform->paths().programDir() + "/split_tunnel_divert.exe", "helper");
        EngineTestAssets::writeFile(_platform->paths().programDir() + "/WinDivert.dll", "dll");
        ConsoleCapture console(false);
        QVERIFY(runTask(access()._startWinDivertSplitTunnel({"com.google.chrome", "telegram"}, "vpn.example.com")));
        QVERIFY(access()._processes.splitTunnel() && access()._processes.splitTunnel()->isRunning());
        QCOMPARE(EngineTestAssets::readFile(access()._processes.binDir() + "/split_tunnel_divert.conf"),
                 QByteArray("TUN_IFIDX=25\nPHYS_IFIDX=12\nTUN_IP=10.8.0.2\nPHYS_IP=192.168.1.100\nVPN_SERVER=vpn.example.com\n"
                            "EXE=C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\n"));
        QVERIFY(console.contains("[WinDivert] Split tunnel active: TUN=25 (10.8.0.2), Physical=12 (192.168.1.100), Apps=1"));
        access()._processes.splitTunnel()->kill();
    }
};

QV_REGISTER_TEST(V2RayServiceSplitTunnelTest)
#include "V2RayServiceSplitTunnelTest.moc"
