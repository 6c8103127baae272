// The exit's forced clean-up over the real engine on the simulated host: with a smart-mode
// tunnel up and the fast clean-up cut short, the restore journal's replay gives the machine back
// before the process ends (routes with the China set, the China DNS rules, the proxy), and the
// journal keeps nothing but the API routes, which stay by design. In system-proxy mode the
// user's proxy comes back however the exit's own detached write-back fares, and the exit's own
// kill of the engines is no crash to report. The update installer's way out (the fast clean-up
// alone) leaves the China routes to the next start, which finds them whatever list it ships.
// A journal cut short while connected loses nothing the exit undoes or leaves to the next start,
// and a start on such a journal removes the China routes it can prove are ours.
#include "app/ApplicationExit.h"

#include "base/ExitCleanupHook.h"
#include "base/Json.h"
#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "platform/PlatformContext.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/V2RayServiceTestAccess.h"
#include "support/ChangedChinaList.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/FakeHostNameResolver.h"
#include "support/RestoreTestMachine.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/ConsoleCapture.h"
#include "support/CrashableClientSession.h"
#include "support/PlatformSessionScope.h"
#include "support/PlantedRestoreJournal.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

namespace {
const QStringList exitApiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};

V2RayService& engine()
{
    return V2RayService::instance();
}

Server globalServer()
{
    Server server = TestServers::vless();
    server.host = QStringLiteral("203.0.113.10");
    return server;
}

ConnectionEngine::ConnectOptions smartMode()
{
    ConnectionEngine::ConnectOptions options;
    options.routingMode = QStringLiteral("smart");
    return options;
}

ConnectionEngine::ConnectOptions globalMode()
{
    ConnectionEngine::ConnectOptions options;
    options.routingMode = QStringLiteral("global");
    return options;
}

// What the client's exit reads of the engine (the tunnel service's IPv6 commands apart: this
// connect has no IPv6 protection).
ApplicationExit::Engine exitEngineOf(V2RayService* of)
{
    ApplicationExit::Engine e;
    e.runningProcessIds = [of] { return of->runningProcessIds(); };
    e.systemProxyActive = [of] { return of->systemProxyActive(); };
    e.savedSystemProxy = [of] { return of->savedSystemProxy(); };
    e.systemProxyRecorded = [of] { return of->systemProxyRecorded(); };
    e.recordSystemProxyForExit = [of] { of->recordSystemProxyForExit(); };
    e.recordInstalledForExit = [of] { of->recordInstalledForExit(); };
    e.recordProxySwitchOff = [of] { return of->recordSystemProxySwitchOffAtExit(); };
    e.stopMonitors = [of] { of->stopMonitorsForExit(); };
    e.endRecordedProcesses = [of] { return of->endRecordedProcesses(); };
    e.replayRestoreJournal = [of] { return of->replayRestoreJournalAtExit(); };
    return e;
}

ApplicationExit::Engine exitEngine()
{
    return exitEngineOf(&engine());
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
        return RestoreTestMachine::journalPath(*_platform);
    }

    QMap<QString, SimRegistryValue> proxyValues()
    {
        QMap<QString, SimRegistryValue> values = host().internetSettings();
        for (const QString& name : values.keys())
            if (!QStringList{"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"}.contains(name))
                values.remove(name);
        return values;
    }

    int chinaRoutes() const
    {
        int count = 0;
        for (const SimRoute& route : _platform->host().routes())
            count += route.gateway == QLatin1String("192.168.1.1") && route.metric == ChinaIpRoutes::routeMetric;
        return count;
    }

    // As a program of the user could while connected: the journal is left half written.
    void cutJournalShort()
    {
        QVERIFY(RestoreTestMachine::cutJournalShort(journalPath()));
        QVERIFY(!RestoreJournal(journalPath(), {}).isReadable());
    }

    QString chinaListFile() const { return _platform->paths().assetsDir() + "/data/chnroute.txt"; }

    // A China list of that many ranges in place of the test bundle's short one, which comes
    // back when the guard goes.
    [[nodiscard]] auto shipChinaListOf(int ranges)
    {
        const QByteArray shortList = EngineTestAssets::readFile(chinaListFile());
        EngineTestAssets::writeFile(chinaListFile(), ChangedChinaList::ranges(ranges).join('\n').toUtf8());
        ChinaIpRoutes::clearCidrCache();
        return qScopeGuard([this, shortList] {
            EngineTestAssets::writeFile(chinaListFile(), shortList);
            ChinaIpRoutes::clearCidrCache();
        });
    }

    std::unique_ptr<ApplicationExit> makeExit(std::function<void(const ApplicationExit::Command&)> startDetached =
                                                  &ApplicationExit::startDetachedProcess,
                                              std::shared_ptr<CommandRunner> runner = {},
                                              std::optional<ApplicationExit::Engine> of = std::nullopt)
    {
        ApplicationExit::Hooks hooks;
        hooks.runner = runner ? runner : _platform->hostPointer();
        hooks.startDetached = std::move(startDetached);
        hooks.endProcess = [this](int code) { _exitCodes << code; };
        ApplicationExit::Timings timings;
        timings.forcedExitAfter = Millis(300);
        timings.quickDisconnectBound = Millis(150);
        timings.fastCleanupBound = Millis(80);
        timings.commandBound = Millis(50);
        timings.forcedReplayBound = TestBounds::allow(Millis(3000));
        return std::make_unique<ApplicationExit>(hooks, of ? *of : exitEngine(), timings);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, exitApiAddresses);
        engine().setTimings(V2RayService::TestAccess::shortConnectTimings());
        V2RayService::TestAccess(engine()).shortenRoutingStepBounds(std::chrono::milliseconds(300));
    }

    void init() { _exitCodes.clear(); }

    // What the exit left of this tunnel goes before the next row's connect.
    void cleanup()
    {
        runTask(engine().disconnect(), 20000);
        host().clearFaults();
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

    // The installer's exit in smart mode, then the new version's start with a list that dropped
    // 100 ranges and added 50: none of the old set stays, and the new set goes in with a connect.
    void theUpdateInstallersExitLeavesNoChinaRouteOnceTheNextVersionStarted()
    {
        const auto putBack = shipChinaListOf(300);
        const SimNetworkSnapshot before = withoutApiRoutes(host().snapshot());
        QVERIFY(runTask(engine().connect(globalServer(), smartMode()), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(engine().chinaRoutesActive(), 10000);
        QCOMPARE(chinaRoutes(), 300);

        auto exit = makeExit();
        ExitCleanupHook::connect([&exit] { return exit->disconnectVpnSafely(); });
        const auto unhook = qScopeGuard([] { ExitCleanupHook::disconnect(); });
        runTask(ExitCleanupHook::run(TestBounds::allow(Millis(2000)), Millis(100)), 10000);
        QCOMPARE(EngineStandIns::running(host()), QStringList());
        QCOMPARE(chinaRoutes(), 300); // the fast clean-up removes no route

        const ChangedChinaList newVersion(_platform->paths(), 100, 50);
        std::unique_ptr<V2RayService> next = V2RayService::TestAccess::freshEngine();
        next->setTimings(V2RayService::TestAccess::shortConnectTimings());
        V2RayService::TestAccess(*next).shortenRoutingStepBounds(std::chrono::milliseconds(300));
        runTask(next->replayRestoreJournal(), 20000);
        const SimNetworkSnapshot started = withoutApiRoutes(host().snapshot());
        QVERIFY2(started == before, qPrintable(started.diff(before)));
        QVERIFY(RestoreTestMachine::journalLeftovers(journalPath()).isEmpty());

        runTask(next->initialize(), 20000);
        QVERIFY(runTask(next->connect(globalServer(), smartMode()), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(next->chinaRoutesActive(), 10000);
        QCOMPARE(chinaRoutes(), 250);
        for (const QString& cidr : newVersion.added())
            QVERIFY2(host().hasRoute(cidr.section('/', 0, 0), "255.255.255.0", "192.168.1.1"), qPrintable(cidr));
        for (const QString& cidr : newVersion.dropped())
            QVERIFY2(!host().hasRoute(cidr.section('/', 0, 0), "255.255.255.0", "192.168.1.1"), qPrintable(cidr));
        runTask(next->disconnect(), 20000);
        const SimNetworkSnapshot disconnected = withoutApiRoutes(host().snapshot());
        QVERIFY2(disconnected == before, qPrintable(disconnected.diff(before)));
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    // The fast clean-up switches the proxy off, the forced one writes the user's values back
    // detached: whether that write fails, hangs or lands after the process has gone, the user's
    // values are back with their types, at the latest after the next start. Also when the
    // journal became unreadable while connected: the process still holds the user's values,
    // records them afresh and never switches the proxy off against its own write-back.
    void theUsersProxyComesBackAfterAnExitInSystemProxyMode_data()
    {
        QTest::addColumn<QString>("writeBack");
        QTest::addColumn<bool>("journalUnreadable");
        for (const bool unreadable : {false, true})
            for (const char* fate : {"fails", "hangs", "lands late"})
                QTest::addRow("%s%s", fate, unreadable ? ", the journal unreadable" : "") << QString::fromLatin1(fate) << unreadable;
    }
    void theUsersProxyComesBackAfterAnExitInSystemProxyMode()
    {
        QFETCH(QString, writeBack);
        QFETCH(bool, journalUnreadable);
        RestoreTestMachine::setUsersOwnSettings(host(), "1", "REG_EXPAND_SZ");
        const QMap<QString, SimRegistryValue> user = proxyValues();
        qputenv("QV_PROXY_ONLY", "1");
        const auto unset = qScopeGuard([] { qunsetenv("QV_PROXY_ONLY"); });
        QVERIFY(runTask(engine().connect(globalServer(), globalMode()), 60000));
        QVERIFY(proxyValues().value("ProxyServer").data.startsWith("127.0.0.1:"));
        if (journalUnreadable) {
            QFile file(journalPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"version\": 1, \"entries\": {\"systemProxy\"");
            file.close();
            QVERIFY(!RestoreJournal(journalPath(), {}).isReadable());
        }

        QList<ApplicationExit::Command> held;
        auto exit = makeExit([&](const ApplicationExit::Command& command) {
            if (command.program != QLatin1String("reg")) {
                ApplicationExit::startDetachedProcess(command);
            } else if (writeBack == QLatin1String("fails")) {
                host().addFault(QRegularExpression("^reg \\w+ .* /v " + command.args.at(3) + " "),
                                {.exitCode = 1, .errorText = "ERROR: Access is denied.", .times = 1});
                ApplicationExit::startDetachedProcess(command);
            } else {
                held << command;
            }
        });
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(6000));
        if (writeBack == QLatin1String("lands late"))
            for (const ApplicationExit::Command& command : held)
                ApplicationExit::startDetachedProcess(command);

        // The next start replays what the exit could not verify.
        std::unique_ptr<V2RayService> next = V2RayService::TestAccess::freshEngine();
        runTask(next->replayRestoreJournal(), 20000);
        QCOMPARE(proxyValues(), user);
        QVERIFY(RestoreTestMachine::journalLeftovers(journalPath()).isEmpty());
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    // A program of the user cut the journal short while connected: the exit still records what
    // this run changed and undoes it (the forced clean-up's replay), or leaves it recorded for
    // the next start (the installer's fast clean-up alone), which finds it whatever list it
    // ships. Nothing of the tunnel stays, and the journal keeps only the API routes.
    void anExitUndoesThisRunsChangesWhenTheJournalWasCutShort_data()
    {
        QTest::addColumn<QString>("serverKind");
        QTest::addColumn<bool>("proxyOnly");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("listChanged");
        QTest::newRow("smart TUN, forced clean-up") << "vless" << false << true << false;
        QTest::newRow("smart TUN, forced clean-up, the next start on a changed list") << "vless" << false << true << true;
        QTest::newRow("system proxy, forced clean-up") << "vless" << true << true << false;
        QTest::newRow("Hysteria 2 smart TUN, forced clean-up") << "hysteria2" << false << true << false;
        QTest::newRow("Hysteria 2 smart TUN, forced clean-up, a changed list") << "hysteria2" << false << true << true;
        QTest::newRow("system proxy, installer's exit") << "vless" << true << false << false;
        QTest::newRow("smart TUN, installer's exit") << "vless" << false << false << false;
        QTest::newRow("smart TUN, installer's exit, the next start on a changed list") << "vless" << false << false << true;
        QTest::newRow("Hysteria 2 smart TUN, installer's exit, a changed list") << "hysteria2" << false << false << true;
    }
    void anExitUndoesThisRunsChangesWhenTheJournalWasCutShort()
    {
        QFETCH(QString, serverKind);
        QFETCH(bool, proxyOnly);
        QFETCH(bool, forced);
        QFETCH(bool, listChanged);
        const auto putBack = shipChinaListOf(300);
        if (proxyOnly)
            qputenv("QV_PROXY_ONLY", "1");
        const auto unset = qScopeGuard([] { qunsetenv("QV_PROXY_ONLY"); });
        const SimNetworkSnapshot before = withoutApiRoutes(host().snapshot());
        Server server = serverKind == QLatin1String("hysteria2") ? TestServers::hysteria2() : TestServers::vless();
        server.host = QStringLiteral("203.0.113.10");
        QVERIFY(runTask(engine().connect(server, proxyOnly ? globalMode() : smartMode()), 60000));
        if (!proxyOnly) {
            QTRY_VERIFY_WITH_TIMEOUT(engine().chinaRoutesActive(), 10000);
            QCOMPARE(chinaRoutes(), 300);
        }
        cutJournalShort();

        auto exit = makeExit();
        if (forced) {
            // The fast clean-up's kills answer only after its bound: the forced clean-up's
            // replay finds the tunnel in place.
            host().addFault("taskkill", {.delay = Millis(400), .times = 2});
            Async::fireAndForget(exit->handleExit());
            QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(6000));
            const SimNetworkSnapshot exited = withoutApiRoutes(host().snapshot());
            QVERIFY2(exited == before, qPrintable(exited.diff(before)));
        } else {
            ExitCleanupHook::connect([&exit] { return exit->disconnectVpnSafely(); });
            const auto unhook = qScopeGuard([] { ExitCleanupHook::disconnect(); });
            runTask(ExitCleanupHook::run(TestBounds::allow(Millis(2000)), Millis(100)), 10000);
        }
        QCOMPARE(EngineStandIns::running(host()), QStringList());

        std::optional<ChangedChinaList> newVersion;
        if (listChanged)
            newVersion.emplace(_platform->paths(), 100, 50);
        std::unique_ptr<V2RayService> next = V2RayService::TestAccess::freshEngine();
        runTask(next->replayRestoreJournal(), 20000);
        const SimNetworkSnapshot started = withoutApiRoutes(host().snapshot());
        QVERIFY2(started == before, qPrintable(started.diff(before)));
        QCOMPARE(RestoreTestMachine::journalLeftovers(journalPath()), QString());
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    // The journal cut short, then the client dropped without its exit: the next start removes
    // what it can prove is ours without the journal (the China routes via the physical gateway
    // with their metric to the ranges it names), leaves the user's own routes via the same
    // gateway (another metric, or a range it does not name), and says what it left.
    void aStartOnACutShortJournalRemovesTheChinaRoutesItCanProveOurs()
    {
        const auto putBack = shipChinaListOf(300);
        QVERIFY(runTask(engine().connect(globalServer(), smartMode()), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(engine().chinaRoutesActive(), 10000);
        QCOMPARE(chinaRoutes(), 300);
        const int physical = host().adapterForAddress("192.168.1.1")->index;
        const SimRoute usersOtherMetric{"58.0.7.0", "255.255.255.0", "192.168.1.1", physical, 5};
        const SimRoute usersOtherRange{"198.51.100.0", "255.255.255.0", "192.168.1.1", physical, ChinaIpRoutes::routeMetric};
        host().routes() << usersOtherMetric << usersOtherRange;
        const auto removeUsers = qScopeGuard([&] {
            host().routes().removeIf([&](const SimRoute& r) { return r == usersOtherMetric || r == usersOtherRange; });
        });
        cutJournalShort();
        QDir::setCurrent(_platform->root()); // the start-up log goes there
        LogWriter::flush(Millis(2000));
        const qint64 logged = QFileInfo(StartupLog::_file()).size();

        std::unique_ptr<V2RayService> next = V2RayService::TestAccess::freshEngine();
        runTask(next->replayRestoreJournal(), 20000);
        QCOMPARE(chinaRoutes(), 1); // the user's own to a range the list does not name
        QVERIFY(host().routes().contains(usersOtherMetric));
        QVERIFY(host().routes().contains(usersOtherRange));
        LogWriter::flush(Millis(2000));
        QFile log(StartupLog::_file());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray said = log.readAll().mid(logged);
        QVERIFY2(said.contains("Restore journal unreadable: removed the China routes via 192.168.1.1 with metric 10"), said.constData());
        QVERIFY2(said.contains("Restore journal unreadable: left as they are: "), said.constData());
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    // The exit ends the engines itself: the health check must not take that for a crash, so no
    // error reaches the tunnel service and nothing reconnects.
    void theExitsOwnKillIsNoCrash()
    {
        V2RayService::Timings timings = V2RayService::TestAccess::shortConnectTimings();
        timings.healthInterval = Millis(10);
        timings.healthExitProbe = Millis(5);
        engine().setTimings(timings);
        const auto restore = qScopeGuard([] { engine().setTimings(V2RayService::TestAccess::shortConnectTimings()); });
        QVERIFY(runTask(engine().connect(globalServer(), globalMode()), 60000));
        QList<V2RayConnectionState> states;
        const int listener = engine().stateStream().listen([&](const V2RayConnectionState& state) { states << state; });
        const auto stopListening = qScopeGuard([&] { engine().stateStream().cancel(listener); });
        ConsoleCapture console(false);

        auto exit = makeExit();
        Async::fireAndForget(exit->handleExit());
        QTRY_COMPARE_WITH_TIMEOUT(_exitCodes, QList<int>{0}, TestBounds::allowMs(5000));
        QCOMPARE(EngineStandIns::running(host()), QStringList());
        QVERIFY2(!console.contains("died unexpectedly"), qPrintable(console.text()));
        QVERIFY(!states.contains(V2RayConnectionState::error));
    }

    // Last of the class: the killed runs' objects are never destroyed, and their work waits for
    // ever, as in processes that have gone.
    // A run in system-proxy mode is killed during its exit after each change its proxy steps
    // make: its own forced switch-off, each value of its detached write-back, or each value the
    // journal's replay writes back when the detached one never lands. The next start, a new
    // process, finds the journal where the client cannot prove it its own: the user's values
    // are back whole, ProxyEnable included.
    void aKillDuringTheExitsProxyWriteBackLosesNothingOfTheUsers_data()
    {
        QTest::addColumn<bool>("detachedLands");
        QTest::addColumn<int>("changes"); // of the exit's, before the kill
        QTest::newRow("just after the forced switch-off") << true << 1;
        for (int write = 1; write <= 4; ++write)
            QTest::addRow("the detached write-back, after its write %d", write) << true << 1 + write;
        for (int write = 1; write <= 4; ++write)
            QTest::addRow("the replay's write-back, after its write %d", write) << false << 1 + write;
    }
    void aKillDuringTheExitsProxyWriteBackLosesNothingOfTheUsers()
    {
        QFETCH(bool, detachedLands);
        QFETCH(int, changes);
        RestoreTestMachine::setUsersOwnSettings(host(), "1", "REG_SZ");
        const QMap<QString, SimRegistryValue> user = proxyValues();
        // The run that is killed, and its exit. Neither is destroyed: a killed process's work
        // waits for ever.
        RestoreTestMachine::forgetThisProcess();
        const auto session = std::make_shared<CrashableClientSession>(host());
        std::optional<PlatformSessionScope> killedProcess(std::in_place, session);
        V2RayService* killed = V2RayService::TestAccess::freshEngine().release();
        const QString deadJournal = _platform->paths().temporaryDir() + "/no-such-folder/" + RestoreJournal::fileName;
        session->onDeath([killed, deadJournal] {
            // Nothing of a dead process writes its files any more.
            *V2RayService::TestAccess(*killed)._restoreJournal = RestoreJournal(deadJournal, [](const QString&) {});
        });
        QVERIFY(runTask(V2RayService::TestAccess(*killed)._enableSystemProxy(LocalPortSet::current().httpPort())));
        QVERIFY(proxyValues() != user);
        int changed = 0;
        for (const CrashableClientSession::Step& step : session->steps())
            changed += step.changedHost;
        session->crashAfterChangingStep(changed + changes);
        // What is started detached outlives the client; the kill cuts the write-back short too.
        int detachedChanges = 0;
        const auto startDetached = [&](const ApplicationExit::Command& command) {
            if (command.program != QLatin1String("reg")) {
                ApplicationExit::startDetachedProcess(command);
                return;
            }
            if (!detachedLands || session->isDead())
                return;
            const QMap<QString, SimRegistryValue> before = proxyValues();
            ApplicationExit::startDetachedProcess(command);
            if (proxyValues() != before && 1 + ++detachedChanges >= changes)
                session->crash();
        };
        ApplicationExit* exit = makeExit(startDetached, session, exitEngineOf(killed)).release();
        Async::fireAndForget(exit->handleExit());
        QTRY_VERIFY_WITH_TIMEOUT(session->isDead() && exit->hasExited(), TestBounds::allowMs(6000));
        QVERIFY(_exitCodes.isEmpty());
        if (changes < 5) // the last write has given everything back
            QVERIFY(proxyValues() != user);

        // The next start, a new process, on the journal moved where it is not provably ours.
        killedProcess.reset();
        RestoreTestMachine::forgetThisProcess();
        QVERIFY(PlantedRestoreJournal::moveTo(*_platform, PlantedRestoreJournal::Place::olderPlace));
        std::unique_ptr<V2RayService> next = V2RayService::TestAccess::freshEngine();
        runTask(next->replayRestoreJournal(), 20000);
        QCOMPARE(proxyValues(), user);
        QCOMPARE(host().unknownCommands(), QStringList());
    }
};

QV_REGISTER_TEST(ApplicationExitReplayTest)
#include "ApplicationExitReplayTest.moc"
