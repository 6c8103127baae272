/*
 * Checks the engine service's own duties: state events, logging, initialization, route cleanup and
 * the move of occupied local ports. The tests share the one V2RayService instance, and Qt Test
 * runs the slots in the order of declaration. That order matters: the early tests need an engine
 * that is not yet initialized, the failed initialization comes next, and the successful one
 * prepares the ground for those after it. A manual clock makes log lines predictable to the
 * microsecond, and a reserved port block lets the tests occupy ports on purpose.
 */
#include "BuildConfig.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"
#include "logging/LogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {
// This process's own block of loopback ports (the engine's defaults are shifted into it), so
// that neither a client nor another test run on this machine meets them.
int base()
{
    // The static local reserves the block on the first call and keeps it, so base() + 7 means the
    // same port in every test of this process.
    static const int first = TestPorts::reserveBlock();
    return first;
}

V2RayService& engine()
{
    return V2RayService::instance();
}

V2RayServiceTestAccess& access()
{
    // Built on first use and kept. Its constructor calls V2RayService::instance() through
    // engine(), so the first call to access() also makes the engine if nothing has done so before.
    static V2RayServiceTestAccess access(engine());
    return access;
}

Server vlessServer()
{
    return TestServers::vless();
}
} // namespace

class V2RayServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // The last two numbers are milliseconds and microseconds: 345 and 678 appear as ".345678" in
    // the log lines expected below. No test moves the clock, so every line carries the same time.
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
        EngineTestAssets::populate(_platform->paths().assetsDir());
        // The order of the list counts: the first value is the SOCKS port, the second the relay's
        // and the last the metrics port. The moved-port test relies on these offsets 8, 7 and 11.
        LocalPortSet::current().setDefaults({base() + 8, base() + 7, base() + 9, base() + 10, base() + 11});
        V2RayService::Timings timings;
        // Deliberately different from the default of 1000 ms, so the check of the command timeouts
        // further down shows that the configured value is really used.
        timings.routeCleanupTimeout = 200ms;
        engine().setTimings(timings);
    }

    // The port set is shared by the process. Without the reset, ports moved by one test would
    // still be moved in the next.
    void cleanup() { LocalPortSet::current().resetToDefaults(); }

    void defaults()
    {
        // Reads a newly built Timings, not the engine's, which initTestCase() has already changed.
        QCOMPARE(V2RayService::Timings().routeCleanupTimeout, 1000ms);
        QCOMPARE(toText(V2RayConnectionState::disconnecting), "V2RayConnectionState.disconnecting");
        // Holds only while no earlier code has initialized the engine, so this test has to stay
        // ahead of those that do.
        QVERIFY(!engine().isInitialized());
        QVERIFY(!access()._activity.connected());
        QCOMPARE(engine().lastConnectError(), std::nullopt);
        QVERIFY(engine().conflictingAdapters().isEmpty());
        // A launch before initialization is reported through the result: no process, an error
        // text, and no launch on the host. It does not throw.
        const LaunchResult early = runTask(access()._startEngine(V2RayServiceTestAccess::Engine::xray, access()._xrayLaunchSpec()));
        QVERIFY(!early.process);
        QVERIFY(early.error.contains("not initialised"));
        QVERIFY(_platform->host().launches().isEmpty());
    }

    void stateStreamDeliversLaterStatesToLaterListeners()
    {
        auto& stream = engine().stateStream();
        access()._emitState(V2RayConnectionState::connecting); // nobody listens: lost
        QList<V2RayConnectionState> early;
        QList<V2RayConnectionState> late;
        const int earlyId = stream.listen([&](const V2RayConnectionState& s) { early << s; });
        // The listeners write into local lists, while the stream lives as long as the engine. The
        // guard is declared after the lists, so it cancels the listener before they are destroyed,
        // even when a check returns early.
        const auto cancelEarly = qScopeGuard([&] { stream.cancel(earlyId); });
        access()._emitState(V2RayConnectionState::connected);
        QVERIFY(early.isEmpty()); // delivered after the emitting code has gone on
        const int lateId = stream.listen([&](const V2RayConnectionState& s) { late << s; });
        const auto cancelLate = qScopeGuard([&] { stream.cancel(lateId); });
        access()._emitState(V2RayConnectionState::disconnecting);
        access()._emitState(V2RayConnectionState::disconnected);
        // The retrying comparison runs the event loop, which the queued deliveries need. The late
        // listener was added before "connected" was delivered but after it was emitted, and still
        // does not get it: the listeners are settled when a state is emitted. That makes three
        // states for the early one and two for the late one.
        QTRY_COMPARE(early.size(), 3);
        QTRY_COMPARE(late.size(), 2);
        QCOMPARE(early, (QList<V2RayConnectionState>{V2RayConnectionState::connected,
                                                      V2RayConnectionState::disconnecting,
                                                      V2RayConnectionState::disconnected}));
        QCOMPARE(late, (QList<V2RayConnectionState>{V2RayConnectionState::disconnecting,
                                                     V2RayConnectionState::disconnected}));
    }

    void suppressedStatesAreLoggedNotDelivered()
    {
        QList<V2RayConnectionState> seen;
        const int id = engine().stateStream().listen([&](const V2RayConnectionState& s) { seen << s; });
        const auto cancel = qScopeGuard([&] { engine().stateStream().cancel(id); });
        ConsoleCapture console(false);
        access()._suppressStateEvents = true;
        access()._emitState(V2RayConnectionState::disconnected);
        // The flag is cleared before the event loop has run, so the test also shows that its value
        // at the time of emitting decides, not the value at delivery.
        access()._suppressStateEvents = false;
        access()._emitState(V2RayConnectionState::error);
        // States arrive in the order they were emitted. A "disconnected" that slipped through
        // would stand before "error" and the list would never equal this one.
        QTRY_COMPARE(seen, QList<V2RayConnectionState>{V2RayConnectionState::error});
        QVERIFY(console.contains("State event suppressed during failed-connect teardown: V2RayConnectionState.disconnected"));
    }

    void logLineGoesToConsoleAndFile()
    {
        // The count runs on across tests, so only the difference can be checked.
        const int linesBefore = EngineLog::current().lineCount();
        ConsoleCapture console(false);
        access()._log("hello engine");
        // Appends to the file are queued; reading it without draining first could miss the line.
        drainLog();
        const QString line = "2024-05-01T09:30:12.345678: [V2RayService] hello engine";
        QCOMPARE(console.lines().last(), line);
        QVERIFY(QString::fromUtf8(EngineTestAssets::readFile(logFile())).endsWith(line + "\n"));
        QCOMPARE(*EngineLog::current().logDirPath(), _platform->paths().documentsDir());
        QCOMPARE(EngineLog::current().lineCount(), linesBefore + 1);
    }

    void theProxiesWriteIntoTheEngineLog()
    {
        access(); // the engine wires the proxies' log when it is made
        const int linesBefore = EngineLog::current().lineCount();
        ConsoleCapture console(false);
        HttpToSocksProxy::instance().log("proxy line");
        RateLimitingProxy::instance().log("relay line");
        drainLog();
        const QString proxyLine = "2024-05-01T09:30:12.345678: [HttpToSocksProxy] proxy line";
        const QString relayLine = "2024-05-01T09:30:12.345678: [RateLimitingProxy] relay line";
        // Only the last two lines are compared, in the order in which the two proxies logged them.
        QCOMPARE(console.lines().mid(console.lines().size() - 2), (QStringList{proxyLine, relayLine}));
        QVERIFY(QString::fromUtf8(EngineTestAssets::readFile(logFile())).endsWith(proxyLine + "\n" + relayLine + "\n"));
        QCOMPARE(EngineLog::current().lineCount(), linesBefore); // not the engine's own lines
    }

    void failedInitializationLeavesTheServiceUninitialised()
    {
        const QString geosite = _platform->paths().assetsDir() + "/xray_bin/geosite.dat";
        // The content is read before the file is removed, so the guard can put it back. Without it
        // the next test could not initialize the engine.
        const QByteArray kept = EngineTestAssets::readFile(geosite);
        QFile::remove(geosite);
        const auto restore = qScopeGuard([&] { EngineTestAssets::writeFile(geosite, kept); });
        ConsoleCapture console(false);
        QVERIFY_THROWS_EXCEPTION(EngineFileError, runTask(engine().initialize()));
        // A failed attempt must not count as initialization, as the next test calls initialize()
        // again and expects the full work to be done.
        QVERIFY(!engine().isInitialized());
        QVERIFY(console.contains("Error initializing V2RayService: Asset not found in bundle: assets/xray_bin/geosite.dat"));
    }

    void initializationPlacesTheFilesAndClearsLeftoverRoutes()
    {
        SimulatedWindows& host = _platform->host();
        host.routes() << SimRoute{"0.0.0.0", "0.0.0.0", "10.8.0.1", 30, 1, false}
                      << SimRoute{"0.0.0.0", "128.0.0.0", "10.8.0.1", 30, 1, false}
                      << SimRoute{"128.0.0.0", "128.0.0.0", "10.8.0.1", 30, 1, false};
        // Drops commands recorded by earlier tests, because the list below is compared as a whole.
        host.clearCommands();
        ConsoleCapture console(false);
        runTask(engine().initialize());
        QVERIFY(engine().isInitialized());
        // The first delete names the tunnel's gateway, since the physical default route has the
        // same destination and mask and would otherwise match as well. The two halves need no
        // gateway to be told apart.
        QCOMPARE(host.commandLines(), (QStringList{"route delete 0.0.0.0 mask 0.0.0.0 10.8.0.1",
                                                   "route delete 0.0.0.0 mask 128.0.0.0",
                                                   "route delete 128.0.0.0 mask 128.0.0.0"}));
        QVERIFY(host.unknownCommands().isEmpty());
        QCOMPARE(host.routes().size(), 1); // the physical default route stays
        QCOMPARE(host.routes().first().gateway, "192.168.1.1");
        for (const auto& command : host.commands())
            QCOMPARE(command.timeout, 200ms);

        const QString bin = _platform->paths().applicationSupportDir() + "/xray_bin";
        QCOMPARE(access()._processes.binDir(), bin);
        QCOMPARE(access()._processes.xrayPath(), bin + "/xray.exe");
        QCOMPARE(access()._processes.hysteriaPath(), bin + "/hysteria.exe");
        QCOMPARE(access()._processes.tun2socksPath(), bin + "/tun2socks.exe");
        QCOMPARE(access()._processes.configPath(), bin + "/config.json");
        // Comparing hashes shows that each file was copied complete and unchanged from the bundle,
        // where a check for existence would accept a truncated one.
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
        runTask(engine().initialize()); // the first one, unless an earlier test made it
        SimulatedWindows& host = _platform->host();
        // Whatever the call above did, first initialization or nothing, is cleared so that only
        // the repeated call is measured. This keeps the test valid when it is run alone.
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
        // The second half's delete never answers, so the command bound of 200 ms from
        // initTestCase() has to end it. The cleanup must neither stop there nor report a failure:
        // all three deletes are issued and the closing line is logged.
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        host.addFault("route delete 128.0.0.0", hang);
        const auto clearFaults = qScopeGuard([&] { host.clearFaults(); });
        ConsoleCapture console(false);
        runTask(access()._cleanupLeftoverRoutes(), 5000);
        QCOMPARE(host.countOf("route delete"), 3);
        QVERIFY(console.contains("Leftover routes cleaned up"));
    }

    void everyUserOfAMovedPortReadsTheMovedValue()
    {
        QTcpServer foreign;
        QVERIFY(foreign.listen(QHostAddress::LocalHost, base() + 7)); // the relay's default
        // One occupied port is enough for the whole set to count as not free.
        QVERIFY(!runTask(access()._areLocalProxyPortsFree()));
        QVERIFY(runTask(access()._relocateLocalProxyPorts()));
        // Only the occupied port moves, here by ten from base() + 7 to base() + 17; the SOCKS
        // port, which was free, keeps its place.
        QCOMPARE(V2RayService::rateLimitPort(), base() + 17);
        QCOMPARE(V2RayService::socksPort(), base() + 8);

        const LaunchRequest tun = access()._tun2socksLaunchSpec(V2RayService::rateLimitPort(), {});
        QCOMPARE(tun.args.mid(0, 4), (QStringList{"-device", "tun://Quorvia-tun", "-proxy",
                                                  QStringLiteral("socks5://127.0.0.1:%1").arg(base() + 17)}));

        // A second conflict, met after the first move, shows that relocation can be repeated on a
        // set that has already been changed: the metrics port goes from base() + 11 to base() +
        // 21.
        QTcpServer metrics;
        QVERIFY(metrics.listen(QHostAddress::LocalHost, base() + 11));
        QVERIFY(!runTask(access()._areLocalProxyPortsFree()));
        QVERIFY(runTask(access()._relocateLocalProxyPorts()));
        QCOMPARE(V2RayService::metricsPort(), base() + 21);
        const QString config = engine().generateXrayConfig(vlessServer(), {}, false, std::nullopt, "global", "203.0.113.9", false).value();
        // The comma closes the number, so a longer port that merely begins with the same digits
        // does not match.
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base() + 21)));
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base() + 8)));
        QVERIFY(config.contains(QStringLiteral("\"port\": %1,").arg(base() + 9)));

        // The service's own names go to the resolver and the proxy rule under the configured domains.
        const QString first = QUrl(BuildConfig::serviceDomain1).host();
        QVERIFY(!first.isEmpty());
        QVERIFY(config.contains("\"domain:" + first + "\""));

        Server hysteria = vlessServer();
        hysteria.vpnType = "hysteria2";
        // Hysteria listens on the same SOCKS port that the Xray configuration uses, so whatever
        // connects to it needs no other port when the engine changes. The indent and the line end
        // make the whole line count.
        QVERIFY(access()._buildHysteriaConfig(hysteria, 0).value().contains(QStringLiteral("  listen: 127.0.0.1:%1\n").arg(base() + 8)));
    }
};

QV_REGISTER_TEST(V2RayServiceTest)
#include "V2RayServiceTest.moc"
