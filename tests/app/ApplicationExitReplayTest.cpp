// The exit's forced clean-up over the real engine on the simulated host: with a smart-mode
// tunnel up and the fast clean-up cut short, the restore journal's replay gives the machine back
// before the process ends (routes with the China set, the China DNS rules, the proxy), and the
// journal keeps nothing but the API routes, which stay by design.
#include "app/ApplicationExit.h"

#include "base/Json.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/V2RayServiceTestAccess.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/RestoreTestMachine.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
const QStringList exitApiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};

V2RayService& engine()
{
    return V2RayService::instance();
}

// What the client's exit reads of the engine (the tunnel service's IPv6 commands apart: this
// connect has no IPv6 protection).
ApplicationExit::Engine exitEngine()
{
    ApplicationExit::Engine e;
    e.runningProcessIds = [] { return engine().runningProcessIds(); };
    e.systemProxyActive = [] { return engine().systemProxyActive(); };
    e.savedSystemProxy = [] { return engine().savedSystemProxy(); };
    e.endRecordedProcesses = [] { return engine().endRecordedProcesses(); };
    e.replayRestoreJournal = [] { return engine().replayRestoreJournalAtExit(); };
    return e;
}
} // namespace

class ApplicationExitReplayTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QList<int> _exitCodes;

    SimulatedWindows& host() { return _platform->host(); }

    SimNetworkSnapshot withoutApiRoutes(SimNetworkSnapshot snapshot) const
    {
        snapshot.routes.removeIf([](const SimRoute& r) { return exitApiAddresses.contains(r.destination); });
        return snapshot;
    }

    QString journalPath() const
    {
        return QDir(_platform->paths().applicationSupportDir()).filePath(RestoreJournal::fileName);
    }

    std::unique_ptr<ApplicationExit> makeExit()
    {
        ApplicationExit::Hooks hooks;
        hooks.runner = _platform->hostPointer();
        hooks.startDetached = &ApplicationExit::startDetachedProcess;
        hooks.endProcess = [this](int code) { _exitCodes << code; };
        ApplicationExit::Timings timings;
        timings.forcedExitAfter = Millis(300);
        timings.quickDisconnectBound = Millis(150);
        timings.fastCleanupBound = Millis(80);
        timings.commandBound = Millis(50);
        timings.forcedReplayBound = TestBounds::allow(Millis(3000));
        return std::make_unique<ApplicationExit>(hooks, exitEngine(), timings);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, exitApiAddresses);
        engine().setTimings(V2RayService::TestAccess::shortConnectTimings());
        V2RayService::TestAccess(engine()).shortenRoutingStepBounds(std::chrono::milliseconds(300));
    }

    void theForcedCleanUpReplaysTheJournalOfASmartModeTunnel()
    {
        const SimNetworkSnapshot before = withoutApiRoutes(host().snapshot());
        Server server = TestServers::vless();
        server.host = QStringLiteral("203.0.113.10");
        ConnectionEngine::ConnectOptions options;
        options.routingMode = QStringLiteral("smart");
        QVERIFY(runTask(engine().connect(server, options), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(engine().chinaRoutesActive(), 10000);
        QVERIFY(host().hasRoute("36.96.0.0", "255.240.0.0", "192.168.1.1"));

        // The fast clean-up's kills answer only after its bound: the forced clean-up finds the
        // tunnel's routes, rules and children still in place.
        host().addFault("taskkill", {.delay = Millis(400), .times = 2});
        auto exit = makeExit();
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(5000));

        const SimNetworkSnapshot after = withoutApiRoutes(host().snapshot());
        QVERIFY2(after == before, qPrintable(after.diff(before)));
        QCOMPARE(EngineStandIns::running(host()), QStringList());
        // Only the API routes stay recorded, as they stay in the route table.
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<Json> document = JsonUtil::parse(file.readAll());
        QVERIFY(document && document->contains("entries"));
        QStringList kinds;
        for (const auto& [kind, entry] : document->at("entries").items())
            kinds << QString::fromStdString(kind);
        QCOMPARE(kinds, QStringList{RouteJournal::apiRoutesKind});
        QCOMPARE(host().unknownCommands(), QStringList());
    }
};

QV_REGISTER_TEST(ApplicationExitReplayTest)
#include "ApplicationExitReplayTest.moc"
