// The engine starts the stand-in engines it extracted, as it starts the real ones, on the
// simulated host: their listeners carry loopback traffic, their log markers arrive, and the
// adapter of tun2socks exists while it runs.
#include "platform/SafeFileSystem.h"
#include "services/engine/EngineLogMarkers.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {
// This process's own block of loopback ports (the engine's defaults are shifted into it), so
// that neither a client nor another test run on this machine meets them.
int base()
{
    static const int first = TestPorts::reserveBlock();
    return first;
}

V2RayServiceTestAccess& engine()
{
    // Wraps the singleton, so calls through here and through V2RayService::instance() act on the
    // same engine. What a test leaves in it, such as the proxy client or the replace step, reaches
    // the next test unless cleanup() puts it back.
    static V2RayServiceTestAccess access(V2RayService::instance());
    return access;
}

Server vlessServer()
{
    return TestServers::vless();
}

// Captures a child's output lines.
struct OutputLines
{
    QStringList out;
    QStringList err;
    // The process is both sender and context, so the connections end with it. The lambdas keep a
    // plain pointer to this object, which must stay at its address for as long as the process can
    // emit lines.
    void attach(const std::shared_ptr<LaunchedProcess>& process)
    {
        QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(),
                         [this](const QString& line) { out << line; });
        QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(),
                         [this](const QString& line) { err << line; });
    }
};

} // namespace

class V2RayServiceIntegrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<LoopbackHttpOrigin> _origin;

    OutputLines _lines;
    std::vector<std::shared_ptr<LaunchedProcess>> _started; // ended in cleanup() whatever happened

    // Starts the engine and attaches the output readers in the same step, as the connect
    // sequence does, so that no early line is missed.
    std::shared_ptr<LaunchedProcess> start(V2RayServiceTestAccess::Engine kind, LaunchRequest launchRequest)
    {
        // Emptied in place: the object keeps its address, so the references the tests take to
        // _lines stay valid. An earlier process that still runs would write into the same lists.
        _lines = OutputLines();
        // The lambda captures nothing, because parameters go into the coroutine frame while
        // captures would stay in the lambda object. The readers are attached right after co_await
        // resumes; with no suspension in between, the event loop gets no turn in which a line
        // could be delivered unheard.
        const LaunchResult result = runTask([](V2RayServiceTestAccess::Engine k, LaunchRequest s, OutputLines* lines) -> QCoro::Task<LaunchResult> {
            LaunchResult started = co_await engine()._startEngine(k, std::move(s));
            if (started.process)
                lines->attach(started.process);
            co_return started;
        }(kind, std::move(launchRequest), &_lines));
        if (!result.process)
            qWarning("start failed: %s", qPrintable(result.error));
        else
            _started.push_back(result.process);
        return result.process;
    }

    // Ends the process and empties the caller's pointer, while _started keeps its share until
    // cleanup(). A failed QVERIFY here returns from stop() alone, not from the test; the proxy
    // client then stays set until cleanup() clears it.
    void stop(std::shared_ptr<LaunchedProcess>& process)
    {
        if (!process)
            return;
        process->kill();
        QVERIFY(runTask(process->waitForExit(5000)));
        if (engine()._processes.proxyClient() == process)
            engine()._processes.setProxyClient(nullptr);
        process.reset();
    }

    std::shared_ptr<LaunchedProcess> startXrayInMode(const QByteArray& mode)
    {
        // Written as the connect writes it: the engine starts only on a configuration it holds.
        engine()._writeEngineConfiguration(engine()._processes.configPath(),
                  V2RayService::instance().generateXrayConfig(vlessServer(), {}, false, std::nullopt, "global", "203.0.113.9", false).value());
        qputenv("QUORVIA_STANDIN_XRAY_MODE", mode);
        auto process = start(V2RayServiceTestAccess::Engine::xray, engine()._xrayLaunchSpec());
        qunsetenv("QUORVIA_STANDIN_XRAY_MODE");
        return process;
    }

private slots:
    void initTestCase()
    {
        // The order matters: the platform supplies the assets directory, the assets and ports are
        // in place before initialize() runs, and the engine paths are handed to the host after it.
        _platform = TestPlatform::install();
        EngineTestAssets::populate(_platform->paths().assetsDir());
        // Filled by position, not in ascending order: with a block starting at 20000 the set is
        // 20008, 20007, 20009, 20010, 20011.
        LocalPortSet::current().setDefaults({base() + 8, base() + 7, base() + 9, base() + 10, base() + 11});
        LocalPortSet::Timings timings;
        timings.retryPause = 20ms;
        LocalPortSet::current().setTimings(timings);
        runTask(V2RayService::instance().initialize());
        SimulatedWindows& host = _platform->host();
        host.useRealProgram("xray.exe", engine()._processes.xrayPath());
        host.useRealProgram("hysteria.exe", engine()._processes.hysteriaPath());
        host.useRealProgram("tun2socks.exe", engine()._processes.tun2socksPath());
        _origin = std::make_unique<LoopbackHttpOrigin>("origin page\n");
        QVERIFY(_origin->listen());
    }

    // Qt Test runs this after each test, also after one that a failed QVERIFY cut short. The
    // result of the wait is not checked, so one slow process does not keep the rest from being
    // killed.
    void cleanup()
    {
        for (auto& process : _started) {
            process->kill();
            runTask(process->waitForExit(5000));
        }
        _started.clear();
        engine()._processes.setProxyClient(nullptr);
        engine()._binaries.setReplaceStep(&SafeFileSystem::replace);
    }

    void xrayServesItsInboundsAndCountsBytes()
    {
        auto xray = startXrayInMode("normal");
        QVERIFY(xray);
        const OutputLines& lines = _lines;
        engine()._processes.setProxyClient(xray);
        QVERIFY(runTask(engine()._waitForTcpPortListening(V2RayService::socksPort(), 10000ms)));
        // The port can be open before the marker has come through the output signal, so this
        // retries while the event loop runs.
        QTRY_VERIFY(std::any_of(lines.out.cbegin(), lines.out.cend(), EngineLogMarkers::isNotableProxyClientLine));

        const QByteArray socks = runTask(ProxyProbe::viaSocks5(quint16(V2RayService::socksPort()), _origin->port()));
        QCOMPARE(ProxyProbe::okBody(socks), _origin->body());
        QVERIFY(runTask(engine()._waitForTcpPortListening(V2RayService::httpPort(), 5000ms)));
        const QByteArray http = runTask(ProxyProbe::viaHttpProxy(quint16(V2RayService::httpPort()), _origin->port()));
        QCOMPARE(ProxyProbe::okBody(http), _origin->body());

        const QByteArray vars = ProxyProbe::okBody(runTask(ProxyProbe::direct(quint16(V2RayService::metricsPort()), "/debug/vars")));
        const auto stats = nlohmann::json::parse(vars.toStdString())["stats"]["inbound"];
        QVERIFY(stats["socks"]["uplink"].get<qint64>() > 0);
        // Downlink must equal the size of the whole answer the probe returned, not of the body
        // okBody() takes from it: a 12-byte body behind a 100-byte head gives 112. This holds for
        // one request per inbound, so a second probe through either would break it. Uplink is only
        // checked to be above zero.
        QCOMPARE(stats["socks"]["downlink"].get<qint64>(), qint64(socks.size()));
        QVERIFY(stats["http"]["uplink"].get<qint64>() > 0);
        QCOMPARE(stats["http"]["downlink"].get<qint64>(), qint64(http.size()));

        const auto launch = _platform->host().launchesOf("xray.exe").last();
        QCOMPARE(launch.launchRequest.args, (QStringList{"run", "-c", engine()._processes.configPath()}));
        QCOMPARE(launch.launchRequest.environment.value("XRAY_LOCATION_ASSET"), engine()._processes.binDir());
        QCOMPARE(launch.launchRequest.workingDirectory, engine()._processes.binDir());
        stop(xray);
    }

    void standInsRefuseDestinationsBeyondLoopback()
    {
        auto xray = startXrayInMode("normal");
        QVERIFY(xray);
        QVERIFY(runTask(engine()._waitForTcpPortListening(V2RayService::httpPort(), 10000ms)));
        QTcpSocket socket;
        QVERIFY(runTask(qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(V2RayService::httpPort()))));
        socket.write("GET http://192.0.2.1/ HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n");
        QVERIFY(runTask(qCoro(socket).waitForReadyRead(5000)));
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 403"));
        stop(xray);
    }

    void hysteriaServesItsSocksListener()
    {
        Server server = vlessServer();
        server.vpnType = "hysteria2";
        server.hysteria2Password = "hy-pass";
        engine()._writeEngineConfiguration(engine()._hysteriaConfigPath(), engine()._buildHysteriaConfig(server, 0).value());
        auto hysteria = start(V2RayServiceTestAccess::Engine::hysteria, engine()._hysteriaLaunchSpec(true));
        QVERIFY(hysteria);
        engine()._processes.setProxyClient(hysteria);
        QVERIFY2(runTask(engine()._waitForTcpPortListening(V2RayService::socksPort(), 10000ms)), qPrintable(_lines.err.join('\n')));
        const QByteArray socks = runTask(ProxyProbe::viaSocks5(quint16(V2RayService::socksPort()), _origin->port()));
        QCOMPARE(ProxyProbe::okBody(socks), _origin->body());
        const auto launch = _platform->host().launchesOf("hysteria.exe").last();
        QCOMPARE(launch.launchRequest.environment.value("HYSTERIA_LOG_LEVEL"), "info");
        stop(hysteria);
    }

    void tun2socksBringsTheAdapterUpWhileItRuns()
    {
        SimulatedWindows& host = _platform->host();
        // The library tun2socks loads is checked with it.
        const QString wintun = engine()._processes.binDir() + "/wintun.dll";
        // Overwrites the extracted library, so that the comparison with the bundled file after the
        // start proves that the start put it back.
        EngineTestAssets::writeFile(wintun, "planted library");
        QVERIFY(!host.adapter("Quorvia-tun"));
        auto tun = start(V2RayServiceTestAccess::Engine::tun2socks, engine()._tun2socksLaunchSpec(V2RayService::socksPort(), {}));
        QVERIFY(tun);
        const OutputLines& lines = _lines;
        // The adapter must exist as soon as the start has returned, hence no retry. The stack
        // marker may arrive later through the event loop, and the adapter's removal after the stop
        // is awaited too.
        QVERIFY(host.adapter("Quorvia-tun"));
        QCOMPARE(EngineTestAssets::readFile(wintun), EngineTestAssets::readFile(_platform->paths().assetsDir() + "/xray_bin/wintun.dll"));
        QTRY_VERIFY(std::any_of(lines.out.cbegin(), lines.out.cend(), EngineLogMarkers::isTun2socksStackReady));
        QVERIFY(std::any_of(lines.err.cbegin(), lines.err.cend(), EngineLogMarkers::isTun2socksCreatingAdapter));
        stop(tun);
        QTRY_VERIFY(!host.adapter("Quorvia-tun"));
    }

    void toldToFailTheEngineExitsAndTheWaitEndsEarly()
    {
        auto xray = startXrayInMode("fail");
        QVERIFY(xray);
        // The port wait reports the death of the process held as proxy client, so it is set first.
        // The wait allows 20000 ms but runTask gets 10000, so the test is meant to pass only if
        // the exit, not the timeout, ends the wait.
        engine()._processes.setProxyClient(xray);
        ConsoleCapture console(false);
        QVERIFY(!runTask(engine()._waitForTcpPortListening(V2RayService::socksPort(), 20000ms), 10000));
        QVERIFY(console.contains("Xray process died during port wait (exit code: 1)"));
        engine()._processes.setProxyClient(nullptr);
    }

    void toldToStallTheEngineRunsWithoutListening()
    {
        auto xray = startXrayInMode("stall");
        QVERIFY(xray);
        engine()._processes.setProxyClient(xray);
        // A living engine that does not listen costs the wait its full time, hence the short 600
        // ms. The isRunning() check then tells this timeout from the early end of a dead process.
        QVERIFY(!runTask(engine()._waitForTcpPortListening(V2RayService::socksPort(), 600ms)));
        QVERIFY(xray->isRunning());
        stop(xray);
    }

    void toldToExitEarlyTheEngineEndsOnItsOwn()
    {
        // Both variables are removed before the first QVERIFY, since a failed check returns at
        // once and would leave them set for later tests. Exit code 2 tells this end from the code
        // 1 of the fail mode.
        qputenv("QUORVIA_STANDIN_EXIT_MS", "50");
        auto xray = startXrayInMode("exit-early");
        qunsetenv("QUORVIA_STANDIN_EXIT_MS");
        QVERIFY(xray);
        QVERIFY(runTask(xray->waitForExit(5000)));
        QCOMPARE(xray->exitCode(), 2);
    }

    void aTamperedEngineIsRestoredBeforeItStarts()
    {
        QByteArray bytes = EngineTestAssets::readFile(engine()._processes.xrayPath());
        // XOR with a non-zero value changes the byte whatever it was, 0x41 to 0x72 for example,
        // and keeps the file size, so the change shows only in the content.
        bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x33);
        EngineTestAssets::writeFile(engine()._processes.xrayPath(), bytes);
        auto xray = startXrayInMode("normal");
        QVERIFY(xray);
        QCOMPARE(EngineBinaries::sha256OfFile(engine()._processes.xrayPath()),
                 EngineBinaries::sha256OfFile(_platform->paths().assetsDir() + "/xray_bin/xray.exe"));
        stop(xray);
    }

    void anEngineThatCannotBeRestoredIsNotStarted()
    {
        // Another program's file stands at the engine's path, and the system will not let
        // it be replaced (as Windows does while it runs).
        QFile::remove(engine()._processes.xrayPath());
        // QFile::copy() does not overwrite, so the old file has to be gone first.
        QVERIFY(QFile::copy(EngineTestAssets::standIn("tun2socks.exe"), engine()._processes.xrayPath()));
        engine()._binaries.setReplaceStep([](const QString&, const QString& to, QString* error) {
            *error = "Cannot replace " + to + ": Access is denied";
            return false;
        });
        // Earlier tests have launched xray too, so the refusal shows as an unchanged count, not as
        // zero. _startEngine() is called directly because start() returns only the pointer and
        // drops the error text.
        const int launchesBefore = int(_platform->host().launchesOf("xray.exe").size());
        const LaunchResult result = runTask(engine()._startEngine(V2RayServiceTestAccess::Engine::xray, engine()._xrayLaunchSpec()));
        QVERIFY(!result.process);
        QVERIFY2(result.error.contains("Cannot replace"), qPrintable(result.error));
        QCOMPARE(int(_platform->host().launchesOf("xray.exe").size()), launchesBefore);
        // Once the file can be replaced again, the next start puts the bundled engine back.
        engine()._binaries.setReplaceStep(&SafeFileSystem::replace);
        auto xray = startXrayInMode("normal");
        QVERIFY(xray);
        stop(xray);
    }
};

QV_REGISTER_TEST(V2RayServiceIntegrationTest)
#include "V2RayServiceIntegrationTest.moc"
