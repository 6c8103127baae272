#include "BuildConfig.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "logging/LogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {
constexpr int base = 32300;

V2RayService& engine()
{
    return V2RayService::instance();
}

Server vlessServer()
{
    return TestServers::vless();
}
// The test platform's folders, with a documents folder that can be taken away.
class SwitchablePaths final : public Paths
{
public:
    explicit SwitchablePaths(std::shared_ptr<Paths> inner) : _inner(std::move(inner)) {}
    bool documentsAvailable = true;

    QString applicationSupportDir() const override { return _inner->applicationSupportDir(); }
    QString documentsDir() const override { return documentsAvailable ? _inner->documentsDir() : QString(); }
    QString downloadsDir() const override { return _inner->downloadsDir(); }
    QString temporaryDir() const override { return _inner->temporaryDir(); }
    QString programDir() const override { return _inner->programDir(); }
    QString assetsDir() const override { return _inner->assetsDir(); }
    QString workingDir() const override { return _inner->workingDir(); }

private:
    std::shared_ptr<Paths> _inner;
};
} // namespace

class V2RayServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::shared_ptr<SwitchablePaths> _paths;
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678));

    QString logFile() const { return _platform->paths().documentsDir() + "/vpn_log.txt"; }
    QString oldLogFile() const { return _platform->paths().documentsDir() + "/vpn_log.old.txt"; }

    // Waits until every append queued so far has reached the file.
    void drainLog() { runTask(LogWriter::release(logFile())); }

private slots:
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
        _paths = std::make_shared<SwitchablePaths>(PlatformContext::current().paths);
        PlatformContext::current().paths = _paths; // before the engine is first used
        EngineTestAssets::populate(_platform->paths().assetsDir());
        LocalPortSet::current().setDefaults({base + 8, base + 7, base + 9, base + 10, base + 11});
        V2RayService::Timings timings;
        timings.routeCleanupTimeout = 200ms;
        engine().setTimings(timings);
    }

    void defaults()
    {
        QCOMPARE(V2RayService::Timings().routeCleanupTimeout, 1000ms);
        QCOMPARE(V2RayService::logRotationLineInterval, 500);
        QCOMPARE(V2RayService::logRotationBytes, qint64(5242880));
        QCOMPARE(toText(V2RayConnectionState::disconnecting), "V2RayConnectionState.disconnecting");
        QVERIFY(!engine().isInitialized());
        QVERIFY(!engine()._isConnected);
        QCOMPARE(engine().lastConnectError(), std::nullopt);
        QVERIFY(engine().conflictingAdapters().isEmpty());
        const LaunchResult early = runTask(engine()._startEngine(V2RayService::Engine::xray, engine()._xrayLaunchSpec()));
        QVERIFY(!early.process);
        QVERIFY(early.error.contains("not initialised"));
        QVERIFY(_platform->host().launches().isEmpty());
    }

    void logWorksWithoutADocumentsFolder()
    {
        _paths->documentsAvailable = false;
        ConsoleCapture console(false);
        engine()._log("no documents yet");
        QCOMPARE(console.lines().last(), "2024-05-01T09:30:12.345678: [V2RayService] no documents yet");
        QVERIFY(!V2RayService::_logDirPath);
        QVERIFY(!QFileInfo::exists(logFile()));
        _paths->documentsAvailable = true;
    }

    void stateStreamDeliversLaterStatesToLaterListeners()
    {
        auto& stream = engine().stateStream();
        engine()._emitState(V2RayConnectionState::connecting); // nobody listens: lost
        QList<V2RayConnectionState> early;
        QList<V2RayConnectionState> late;
        const int earlyId = stream.listen([&](const V2RayConnectionState& s) { early << s; });
        engine()._emitState(V2RayConnectionState::connected);
        QVERIFY(early.isEmpty()); // delivered after the emitting code has gone on
        const int lateId = stream.listen([&](const V2RayConnectionState& s) { late << s; });
        engine()._emitState(V2RayConnectionState::disconnecting);
        engine()._emitState(V2RayConnectionState::disconnected);
        QTRY_COMPARE(early.size(), 3);
        QTRY_COMPARE(late.size(), 2);
        QCOMPARE(early, (QList<V2RayConnectionState>{V2RayConnectionState::connected,
                                                      V2RayConnectionState::disconnecting,
                                                      V2RayConnectionState::disconnected}));
        QCOMPARE(late, (QList<V2RayConnectionState>{V2RayConnectionState::disconnecting,
                                                     V2RayConnectionState::disconnected}));
        stream.cancel(earlyId);
        stream.cancel(lateId);
    }

    void suppressedStatesAreLoggedNotDelivered()
    {
        QList<V2RayConnectionState> seen;
        const int id = engine().stateStream().listen([&](const V2RayConnectionState& s) { seen << s; });
        ConsoleCapture console(false);
        engine()._suppressStateEvents = true;
        engine()._emitState(V2RayConnectionState::disconnected);
        engine()._suppressStateEvents = false;
        engine()._emitState(V2RayConnectionState::error);
        QTRY_COMPARE(seen, QList<V2RayConnectionState>{V2RayConnectionState::error});
        QVERIFY(console.contains("State event suppressed during failed-connect teardown: V2RayConnectionState.disconnected"));
        engine().stateStream().cancel(id);
    }

    void logLineGoesToConsoleAndFile()
    {
        ConsoleCapture console(false);
        engine()._log("hello engine");
        drainLog();
        const QString line = "2024-05-01T09:30:12.345678: [V2RayService] hello engine";
        QCOMPARE(console.lines().last(), line);
        QVERIFY(QString::fromUtf8(EngineTestAssets::readFile(logFile())).endsWith(line + "\n"));
        QCOMPARE(*V2RayService::_logDirPath, _platform->paths().documentsDir());
    }

    void rotationHappensOneByteOverTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("at the limit") << V2RayService::logRotationBytes << false;
        QTest::newRow("one byte over") << V2RayService::logRotationBytes + 1 << true;
    }

    void rotationHappensOneByteOverTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QByteArray line500 = "2024-05-01T09:30:12.345678: [V2RayService] line 500\n";
        drainLog();
        QFile::remove(oldLogFile());
        EngineTestAssets::writeFile(oldLogFile(), "older rotation");
        EngineTestAssets::writeFile(logFile(), QByteArray(size, 'x'));
        // The size is looked at on every 500th line only, before that line is written.
        engine()._logLineCount = 499;
        engine()._log("line 500");
        QTRY_VERIFY(EngineTestAssets::readFile(logFile()).endsWith(line500));
        QCOMPARE(engine()._logLineCount, 500);
        if (rotated) {
            QCOMPARE(QFileInfo(oldLogFile()).size(), size);
            QCOMPARE(EngineTestAssets::readFile(logFile()), line500);
        } else {
            QCOMPARE(EngineTestAssets::readFile(oldLogFile()), QByteArray("older rotation"));
            QCOMPARE(QFileInfo(logFile()).size(), size + line500.size());
        }

        // Line 501 never rotates, whatever the size.
        engine()._log("line 501");
        QTRY_VERIFY(EngineTestAssets::readFile(logFile()).endsWith("line 501\n"));
        QCOMPARE(QFileInfo(oldLogFile()).exists(), true);
    }

    void linesLoggedDuringARotationStartTheNewFile()
    {
        drainLog();
        QFile::remove(oldLogFile());
        EngineTestAssets::writeFile(logFile(), QByteArray(V2RayService::logRotationBytes + 1, 'x'));
        engine()._logLineCount = 499;
        engine()._log("line 500");
        engine()._log("line 501");
        engine()._log("line 502");
        QTRY_VERIFY(EngineTestAssets::readFile(logFile()).endsWith("line 502\n"));
        drainLog();
        QCOMPARE(QFileInfo(oldLogFile()).size(), V2RayService::logRotationBytes + 1);
        const QString fresh = QString::fromUtf8(EngineTestAssets::readFile(logFile()));
        QCOMPARE(fresh.count('\n'), 3);
        QVERIFY(fresh.contains("line 500\n") && fresh.contains("line 501\n"));
        engine()._log("line 503");
        QTRY_VERIFY(EngineTestAssets::readFile(logFile()).endsWith("line 503\n"));
        QCOMPARE(QFileInfo(oldLogFile()).size(), V2RayService::logRotationBytes + 1);
    }

    void failedInitializationLeavesTheServiceUninitialised()
    {
        const QString geosite = _platform->paths().assetsDir() + "/xray_bin/geosite.dat";
        const QByteArray kept = EngineTestAssets::readFile(geosite);
        QFile::remove(geosite);
        ConsoleCapture console(false);
        QVERIFY_THROWS_EXCEPTION(EngineFileError, runTask(engine().initialize()));
        QVERIFY(!engine().isInitialized());
        QVERIFY(console.contains("Error initializing V2RayService: Asset not found in bundle: assets/xray_bin/geosite.dat"));
        EngineTestAssets::writeFile(geosite, kept);
    }

    void initializationPlacesTheFilesAndClearsLeftoverRoutes()
    {
        SimulatedWindows& host = _platform->host();
        host.routes() << SimRoute{"0.0.0.0", "0.0.0.0", "10.8.0.1", 30, 1, false}
                      << SimRoute{"0.0.0.0", "128.0.0.0", "10.8.0.1", 30, 1, false}
                      << SimRoute{"128.0.0.0", "128.0.0.0", "10.8.0.1", 30, 1, false};
        host.clearCommands();
        ConsoleCapture console(false);
        runTask(engine().initialize());
        QVERIFY(engine().isInitialized());
        QCOMPARE(host.commandLines(), (QStringList{"route delete 0.0.0.0 mask 0.0.0.0 10.8.0.1",
                                                   "route delete 0.0.0.0 mask 128.0.0.0",
                                                   "route delete 128.0.0.0 mask 128.0.0.0"}));
        QVERIFY(host.unknownCommands().isEmpty());
        QCOMPARE(host.routes().size(), 1); // the physical default route stays
        QCOMPARE(host.routes().first().gateway, "192.168.1.1");
        for (const auto& command : host.commands())
            QCOMPARE(command.timeout, 200ms);

        const QString bin = _platform->paths().applicationSupportDir() + "/xray_bin";
        QCOMPARE(engine()._binDir, bin);
        QCOMPARE(engine()._xrayPath, bin + "/xray.exe");
        QCOMPARE(engine()._hysteriaPath, bin + "/hysteria.exe");
        QCOMPARE(engine()._tun2socksPath, bin + "/tun2socks.exe");
        QCOMPARE(engine()._configPath, bin + "/config.json");
        for (const QString name : {"xray.exe", "hysteria.exe", "tun2socks.exe", "wintun.dll", "geoip.dat", "geosite.dat"})
            QCOMPARE(EngineBinaries::sha256OfFile(bin + "/" + name),
                     EngineBinaries::sha256OfFile(_platform->paths().assetsDir() + "/xray_bin/" + name));
        QVERIFY(QFileInfo::exists(_platform->paths().applicationSupportDir() + "/scripts/split_tunnel.ps1"));
        QVERIFY(console.contains("V2RayService initialized."));
        QVERIFY(console.contains("Geo files: geosite.dat (1000000 bytes), geoip.dat (1000000 bytes)"));
        QVERIFY(console.contains("Leftover routes cleaned up"));
    }

    void secondInitializationIsInert()
    {
        SimulatedWindows& host = _platform->host();
        host.clearCommands();
        ConsoleCapture console(false);
        runTask(engine().initialize());
        QVERIFY(host.commands().isEmpty());
        QVERIFY(console.lines().isEmpty());
    }

    void routeCleanupCountsFailuresAndTimeoutsAsDone()
    {
        SimulatedWindows& host = _platform->host();
        host.clearCommands();
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host.addFault("route delete 128.0.0.0", hang);
        ConsoleCapture console(false);
        runTask(engine()._cleanupLeftoverRoutes(), 5000);
        host.clearFaults();
        QCOMPARE(host.countOf("route delete"), 3);
        QVERIFY(console.contains("Leftover routes cleaned up"));
    }

    void everyUserOfAMovedPortReadsTheMovedValue()
    {
        QTcpServer foreign;
        QVERIFY(foreign.listen(QHostAddress::LocalHost, base + 7)); // the relay's default
        QVERIFY(!runTask(engine()._areLocalProxyPortsFree()));
        QVERIFY(runTask(engine()._relocateLocalProxyPorts()));
        QCOMPARE(V2RayService::rateLimitPort(), base + 17);
        QCOMPARE(V2RayService::socksPort(), base + 8);

        const LaunchRequest tun = engine()._tun2socksLaunchSpec(V2RayService::rateLimitPort(), {});
        QCOMPARE(tun.args.mid(0, 4), (QStringList{"-device", "tun://Quorvia-tun", "-proxy",
                                                  QStringLiteral("socks5://127.0.0.1:%1").arg(base + 17)}));

        QTcpServer metrics;
        QVERIFY(metrics.listen(QHostAddress::LocalHost, base + 11));
        QVERIFY(!runTask(engine()._areLocalProxyPortsFree()));
        QVERIFY(runTask(engine()._relocateLocalProxyPorts()));
        QCOMPARE(V2RayService::metricsPort(), base + 21);
        const QString config = engine().generateXrayConfig(vlessServer(), {}, false, std::nullopt, "global", "203.0.113.9", false).value();
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base + 21)));
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base + 8)));
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base + 9)));

        // The service's own names go to the resolver and the proxy rule under the configured domains.
        const QString first = QUrl(BuildConfig::serviceDomain1).host();
        QVERIFY(!first.isEmpty());
        QVERIFY(config.contains("\"domain:" + first + "\""));

        Server hysteria = vlessServer();
        hysteria.vpnType = "hysteria2";
        QVERIFY(engine()._buildHysteriaConfig(hysteria, 0).value().contains(QStringLiteral("  listen: 127.0.0.1:%1\n").arg(base + 8)));
        LocalPortSet::current().resetToDefaults();
    }
};

QV_REGISTER_TEST(V2RayServiceTest)
#include "V2RayServiceTest.moc"
