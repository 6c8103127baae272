// A client dropped without any teardown after each step of a connect, with the stand-in engines
// running as real processes, then started again on the same folders: the start-up's replay of
// the restore journal gives the simulated machine back as it was before the connect (the API
// routes apart, which stay by design), even when that start crashes too during its replay.
#include "base/SafeFolder.h"
#include "platform/PlatformContext.h"
#include "services/engine/EngineBinaries.h"
#include "services/engine/V2RayService.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/RestoreJournalFolder.h"
#include "services/engine/network/RestoreJournalRunMarks.h"
#include "services/engine/network/RouteJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/engine/splittunnel/SplitTunnelHelper.h"
#include "services/tunnel/Ipv6LeakProtection.h"
#include "support/ChangedChinaList.h"
#include "support/ConsoleCapture.h"
#include "support/CrashableClientSession.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/PlantedRestoreJournal.h"
#include "support/RestoreTestMachine.h"
#include "support/FakeHostNameResolver.h"
#include "support/GeneratedChinaList.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPaths.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {
const QString crashServerAddress = QStringLiteral("203.0.113.10");
const QStringList crashApiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};

struct CrashConnectKind
{
    QString server;      // "vless" or "hysteria2"
    QString routingMode; // "smart" or "global"
    bool throttled = false;
    bool proxyOnly = false;
};

Server crashServerOf(const QString& kind)
{
    Server server = kind == QLatin1String("hysteria2") ? TestServers::hysteria2() : TestServers::vless();
    server.host = crashServerAddress;
    return server;
}

// "route add 1.0.0.0 mask 255.0.0.0 ..." -> "route add 255.0.0.0": steps of one run of the same
// command (the 47 coarse China routes) share it.
QString crashStepShape(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '));
    QString shape = words.mid(0, 2).join(QLatin1Char(' '));
    const qsizetype mask = words.indexOf(QStringLiteral("mask"));
    if (mask >= 0 && mask + 1 < words.size())
        shape += QLatin1Char(' ') + words.at(mask + 1);
    return shape;
}

// One run of the client: its seams, its engine and its IPv6 protection. Never destroyed: a run
// that crashed leaves its objects waiting for ever, as a process that ended would.
struct CrashClient
{
    std::shared_ptr<CrashableClientSession> session;
    V2RayService* engine = nullptr;
    Ipv6LeakProtection* ipv6 = nullptr;
};
} // namespace

class RestoreJournalCrashTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QStringList _held; // folders of the user's held open, released in cleanup
    std::shared_ptr<CommandRunner> _hostRunner;
    std::shared_ptr<ProcessLauncher> _hostLauncher;
    SimNetworkSnapshot _before;
    QList<qint64> _anotherProgramsEngines;

    SimulatedWindows& host() { return _platform->host(); }
    QString journalPath() const { return RestoreTestMachine::journalPath(*_platform); }

    static SimNetworkSnapshot withoutApiRoutes(SimNetworkSnapshot snapshot)
    {
        snapshot.routes.removeIf([](const SimRoute& r) { return crashApiAddresses.contains(r.destination); });
        return snapshot;
    }

    // A new process of the client on the same machine and folders.
    // A program of the user holds a folder of its own open at the journal's folder name, and
    // with allTheOldNames at the fresh names an older version took too ("restore.1" to ".3");
    // with planted, a folder of its own shaped as a fresh name holds a journal whose entry,
    // taken as orders, would switch the user's IPv6 transition states.
    void holdUsersRestoreFolder(bool allTheOldNames = false, bool planted = false)
    {
        const QString folder = SafeFolder::folderOf(RestoreTestMachine::journalPath(*_platform));
        QStringList names{folder};
        if (allTheOldNames)
            names << folder + ".1" << folder + ".2" << folder + ".3";
        for (const QString& name : names) {
            QVERIFY(QDir(name).removeRecursively());
            QVERIFY(SimulatedWindows::plantUserFolder(name));
            QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(name, true));
            _held << name;
        }
        if (!planted)
            return;
        const QString plantedFolder = folder + ".Planted01";
        QVERIFY(SimulatedWindows::plantUserFolder(plantedFolder));
        const Json entry{{"adapters", Json::array({"Ethernet"})},
                         {"previous", {{"transitionStates", {{"6to4", "disabled"}, {"isatap", "enabled"}, {"teredo", "disabled"}}}}}};
        const Json journal{{"version", RestoreJournal::version}, {"entries", {{"ipv6Protection", entry}}}};
        EngineTestAssets::writeFile(plantedFolder + "/" + RestoreJournal::fileName, JsonUtil::dumpBytes(journal, 2));
    }
    CrashClient startClient()
    {
        // The programs a crash ended have gone before a new process of the client starts.
        if (!runTask(host().endedProgramsGone(Millis(TestBounds::allowMs(10000)))))
            qWarning("A program the crashed run's job ended still runs");
        RestoreTestMachine::forgetThisProcess();
        CrashClient client;
        client.session = std::make_shared<CrashableClientSession>(host());
        PlatformContext::current().commandRunner = client.session;
        PlatformContext::current().processLauncher = client.session;
        std::unique_ptr<V2RayService> engine = V2RayServiceTestAccess::freshEngine();
        client.engine = engine.release();
        client.engine->setTimings(V2RayService::TestAccess::shortConnectTimings());
        V2RayServiceTestAccess access(*client.engine);
        access.shortenRoutingStepBounds(300ms);
        PreConnectCleanup::Timings cleanup;
        cleanup.portSettlePause = cleanup.cleanupSettlePause = 5ms;
        access._preConnectCleanup.setTimings(cleanup);
        client.ipv6 = new Ipv6LeakProtection(
            client.session, RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, [](const QString&) {}),
            [](const QString&) {});
        V2RayService* engineOfRun = client.engine;
        const QString deadJournal = _platform->paths().temporaryDir() + "/no-such-folder/" + RestoreJournal::fileName;
        client.session->onDeath([engineOfRun, deadJournal] {
            // Nothing of a dead process ticks on or writes its files any more.
            V2RayServiceTestAccess dead(*engineOfRun);
            dead._monitors.stopAll();
            *dead._restoreJournal = RestoreJournal(deadJournal, [](const QString&) {});
        });
        return client;
    }

    // The loopback relays live in the client's process: they end with it.
    void endInProcessListeners()
    {
        runTask(RateLimitingProxy::instance().stop());
        runTask(HttpToSocksProxy::instance().stop());
    }

    // Runs the task of a client until it ends or the client dies; true when it ended.
    static bool runUntilDeath(const CrashClient& client, QCoro::Task<void> task, int boundMs = 60000)
    {
        auto ended = std::make_shared<bool>(false);
        [](QCoro::Task<void> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            co_await std::move(t);
            *done = true;
        }(std::move(task), ended);
        const std::shared_ptr<CrashableClientSession> session = client.session;
        if (!QTest::qWaitFor([&] { return *ended || session->isDead(); }, boundMs))
            qFatal("the client neither ended its work nor died within %d ms", boundMs);
        return *ended;
    }

    static QCoro::Task<void> connectSteps(CrashClient client, Server server, ConnectionEngine::ConnectOptions options)
    {
        co_await client.ipv6->disable();
        co_await client.engine->initialize();
        co_await client.engine->connect(server, options);
    }

    // The network part of the start-up: the journal's replay, then the China DNS rules.
    static QCoro::Task<void> startupSteps(CrashClient client)
    {
        co_await client.engine->replayRestoreJournal();
        co_await V2RayService::removeChinaNrptRules();
    }

    // Connects until the client dies after the step (or, past the last step, until connected
    // and the background work is done, then drops it).
    QList<CrashableClientSession::Step> connectAndCrash(const CrashConnectKind& kind, std::optional<int> step, bool jobObject,
                                                       std::optional<QRegularExpression> stepLine = std::nullopt)
    {
        CrashClient client = startClient();
        client.session->setJobObject(jobObject);
        client.session->crashAfterStep(step);
        if (stepLine)
            client.session->crashAfterStepMatching(*stepLine);
        ConnectionEngine::ConnectOptions options;
        options.routingMode = kind.routingMode;
        options.userThrottled = kind.throttled;
        options.userSpeedKbps = 50000;
        if (kind.proxyOnly)
            qputenv("QV_PROXY_ONLY", "1");
        ConsoleCapture console(false);
        const bool ended = runUntilDeath(client, connectSteps(client, crashServerOf(kind.server), options));
        if (ended) {
            // The background configuration after connected changes the machine too.
            const bool settled = QTest::qWaitFor([&] {
                const bool chinaDone = kind.routingMode != QLatin1String("smart")
                    || console.contains("[ChinaRoutes BG] China IP routing active")
                    || console.contains("[ChinaRoutes BG] WARNING");
                return client.session->isDead()
                    || kind.proxyOnly
                    || (console.contains("[BG Config] Background TUN configuration complete") && chinaDone);
            }, 20000);
            if (!settled)
                qWarning("the background configuration did not settle");
            client.session->crash();
        }
        qunsetenv("QV_PROXY_ONLY");
        endInProcessListeners();
        return client.session->steps();
    }

    void verifyMachineAsBefore(const QString& label)
    {
        const QString differences =
            RestoreTestMachine::differences(host(), withoutApiRoutes(host().snapshot()), _before, journalPath(),
                                            _anotherProgramsEngines);
        QVERIFY2(differences.isEmpty(), qPrintable(label + "\n" + differences));
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _hostRunner = PlatformContext::current().commandRunner;
        _hostLauncher = PlatformContext::current().processLauncher;
        RestoreTestMachine::prepare(*_platform, crashApiAddresses);
        // The user's own proxy and IPv6 settings, which every restore must give back exactly.
        RestoreTestMachine::setUsersOwnSettings(host(), "1", "REG_SZ");
        _anotherProgramsEngines = RestoreTestMachine::addAnotherProgramsEngines(host());
        _before = withoutApiRoutes(host().snapshot());
    }

    void cleanup()
    {
        for (const QString& folder : std::exchange(_held, {})) {
            SimulatedWindows::holdWithoutDeleteSharing(folder, false);
            QDir(folder).removeRecursively();
        }
        // The fresh names a held folder moved the journal to, and folders a test planted.
        RestoreTestMachine::forgetEveryJournal(*_platform);
        host().clearFaults();
        host().setEndingDelay(Millis(0));
        PlatformContext::current().commandRunner = _hostRunner;
        PlatformContext::current().processLauncher = _hostLauncher;
        qunsetenv("QV_PROXY_ONLY");
        QCOMPARE(host().unknownCommands(), QStringList());
    }

    void aCrashAfterAnyStepIsUndoneByTheNextStart_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("routingMode");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<bool>("proxyOnly");
        QTest::addColumn<bool>("wholeList"); // the list the build made, and a changed one at the next start
        // Folders of the user's at the journal's folder name, held open: the journal goes to a
        // fresh name. "restore", or every name an older version used, with a user's journal
        // planted beside them.
        QTest::addColumn<QString>("held");
        QTest::newRow("TUN, Xray, smart") << "vless" << "smart" << false << false << false << "";
        QTest::newRow("TUN, Hysteria 2, smart, throttled") << "hysteria2" << "smart" << true << false << false << "";
        QTest::newRow("system proxy, Xray") << "vless" << "global" << false << true << false << "";
        QTest::newRow("TUN, Xray, smart, the whole list, another list at the next start")
            << "vless" << "smart" << false << false << true << "";
        QTest::newRow("TUN, Xray, smart, restore held") << "vless" << "smart" << false << false << false << "restore";
        QTest::newRow("system proxy, Xray, restore held") << "vless" << "global" << false << true << false << "restore";
        QTest::newRow("TUN, Xray, smart, restore to .3 held, a journal planted")
            << "vless" << "smart" << false << false << false << "all, planted";
        QTest::newRow("system proxy, Xray, restore to .3 held, a journal planted")
            << "vless" << "global" << false << true << false << "all, planted";
    }
    void aCrashAfterAnyStepIsUndoneByTheNextStart()
    {
        QFETCH(QString, server);
        QFETCH(QString, routingMode);
        QFETCH(bool, throttled);
        QFETCH(bool, proxyOnly);
        QFETCH(bool, wholeList);
        QFETCH(QString, held);
        if (!held.isEmpty() && !SimulatedWindows::userSkipReason().isEmpty())
            QSKIP(qPrintable(SimulatedWindows::userSkipReason()));
        if (!held.isEmpty())
            holdUsersRestoreFolder(held.startsWith("all"), held.endsWith("planted"));
        if (QTest::currentTestFailed())
            return;
        const CrashConnectKind kind{server, routingMode, throttled, proxyOnly};
        std::optional<GeneratedChinaList> generatedList;
        if (wholeList) {
            generatedList.emplace(_platform->paths());
            if (!generatedList->available())
                QSKIP("the build made no China address list (Debian package tor-geoipdb)");
        }
        // A later version's list at each start after a crash.
        auto nextStartsList = [&]() -> std::optional<ChangedChinaList> {
            if (!wholeList)
                return std::nullopt;
            return std::make_optional<ChangedChinaList>(_platform->paths(), 100, 50);
        };
        QElapsedTimer clock;
        clock.start();

        // The recorded connect: every step, and which of them changed the machine.
        const QList<CrashableClientSession::Step> recorded = connectAndCrash(kind, std::nullopt, true);
        {
            const std::optional<ChangedChinaList> laterList = nextStartsList();
            CrashClient restarted = startClient();
            QVERIFY(runUntilDeath(restarted, startupSteps(restarted)));
        }
        verifyMachineAsBefore(QStringLiteral("after connected"));

        // The crash points: each step that changed the machine; of a run of steps of one shape
        // (the coarse China routes) its first and its last.
        QList<int> crashPoints;
        for (qsizetype i = 0; i < recorded.size(); ++i) {
            if (!recorded.at(i).changedHost)
                continue;
            const QString shape = crashStepShape(recorded.at(i).line);
            auto sameShape = [&](qsizetype j) {
                return j >= 0 && j < recorded.size() && recorded.at(j).changedHost && crashStepShape(recorded.at(j).line) == shape;
            };
            if (!sameShape(i - 1) || !sameShape(i + 1))
                crashPoints << int(i + 1);
        }
        QVERIFY2(crashPoints.size() >= 5, qPrintable(QString::number(crashPoints.size())));

        for (const int step : crashPoints) {
            // Alternately the engines end with the client (the job object) or outlive it.
            const bool jobObject = step % 2 == 0;
            const QString label = QStringLiteral("crash after step %1 (%2)%3")
                                      .arg(step)
                                      .arg(recorded.at(step - 1).line.left(120))
                                      .arg(jobObject ? "" : ", engines outlive the client");
            connectAndCrash(kind, step, jobObject);
            const std::optional<ChangedChinaList> laterList = nextStartsList();
            // The next start crashes too, after the first change its replay makes.
            CrashClient second = startClient();
            second.session->setJobObject(jobObject);
            second.session->crashAfterChangingStep(1);
            runUntilDeath(second, startupSteps(second));
            if (!second.session->isDead())
                second.session->crash();

            CrashClient third = startClient();
            QVERIFY2(runUntilDeath(third, startupSteps(third)), qPrintable(label));
            verifyMachineAsBefore(label);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%s: %d crash points of %d steps in %lld ms", QTest::currentDataTag(), int(crashPoints.size()),
              int(recorded.size()), clock.elapsed());
    }

    // A program of the user holds the journal's folder name, and beside the fresh name the
    // client's journal went to it plants folders of its own (below the fresh name, and shaped
    // as fresh names), each with a copy of that journal: the start after a crash runs the same
    // commands and bulk China route removals as with none planted, and undoes the crash.
    void plantedNamesBesideTheFreshNameCostTheStartNothing()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        holdUsersRestoreFolder();
        const CrashConnectKind kind{"vless", "smart", false, false};
        const QString applicationSupport = _platform->paths().applicationSupportDir();
        const auto startAfterACrash = [&](int planted) -> std::pair<qsizetype, int> {
            connectAndCrash(kind, std::nullopt, true);
            // The crashed run's fresh name, the newest the machine store keeps (an earlier run's
            // may stay beside it, holding only the API routes, which are kept by design).
            const QStringList fresh = RestoreJournalRunMarks::keptPlaces();
            if (fresh.isEmpty())
                return {-1, -1};
            QFile journal(QDir(applicationSupport).filePath(fresh.constFirst() + "/" + RestoreJournal::fileName));
            const QByteArray copy = journal.open(QIODevice::ReadOnly) ? journal.readAll() : QByteArray();
            for (int n = 1; n <= planted; ++n) {
                const QString name = n <= planted / 2 ? fresh.constFirst() + "." + QString::number(n)
                                                      : QStringLiteral("restore.Planted%1").arg(n, 5, 10, QLatin1Char('0'));
                const QString folder = QDir(applicationSupport).filePath(name);
                if (!SimulatedWindows::plantUserFolder(folder))
                    return {-1, -1};
                EngineTestAssets::writeFile(folder + "/" + RestoreJournal::fileName, copy);
            }
            host().clearCommands();
            CrashClient next = startClient();
            if (!runUntilDeath(next, startupSteps(next)))
                return {-1, -1};
            return {host().commands().size(), host().countOf("powershell")};
        };
        const std::pair<qsizetype, int> withNone = startAfterACrash(0);
        QVERIFY(withNone.first > 0);
        verifyMachineAsBefore(QStringLiteral("none planted"));
        const std::pair<qsizetype, int> withPlanted = startAfterACrash(40);
        verifyMachineAsBefore(QStringLiteral("40 planted"));
        QCOMPARE(withPlanted.first, withNone.first);
        QCOMPARE(withPlanted.second, withNone.second);
    }

    // The whole list the build made: a crash at the detailed stage (its netsh script run, or the
    // coarse blocks going again after it) is undone by the next start; the journal names the
    // thousands of routes as one small set.
    void aCrashAtTheDetailedStageOfTheWholeListIsUndone_data()
    {
        QTest::addColumn<QString>("crashAfter");
        QTest::newRow("the netsh script") << "^\\S*netsh(\\.exe)? -f ";
        QTest::newRow("the first coarse block taken out again") << "^\\S*route(\\.exe)? delete 1\\.0\\.0\\.0 mask 255\\.0\\.0\\.0 ";
    }
    void aCrashAtTheDetailedStageOfTheWholeListIsUndone()
    {
        QFETCH(QString, crashAfter);
        const GeneratedChinaList generatedList(_platform->paths());
        if (!generatedList.available())
            QSKIP("the build made no China address list (Debian package tor-geoipdb)");
        const int listed = int(ChinaIpRoutes::loadChinaCidrs(_platform->paths()).size());
        QVERIFY(listed > 6000);

        const CrashConnectKind kind{"vless", "smart", false, false};
        const QRegularExpression line(crashAfter, QRegularExpression::CaseInsensitiveOption);
        const QList<CrashableClientSession::Step> steps = connectAndCrash(kind, std::nullopt, true, line);
        QVERIFY2(!steps.isEmpty() && line.match(steps.last().line).hasMatch(), "the crash came at that step");
        int chinaRoutes = 0;
        for (const SimRoute& route : host().routes())
            chinaRoutes += route.gateway == "192.168.1.1" && route.metric == 10;
        QVERIFY2(chinaRoutes >= listed, qPrintable(QString::number(chinaRoutes)));
        QVERIFY2(QFileInfo(journalPath()).size() < 16 * 1024, qPrintable(QString::number(QFileInfo(journalPath()).size())));

        CrashClient next = startClient();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        verifyMachineAsBefore(QStringLiteral("the start after the crash"));
    }

    // The set of detailed routes installed (or being installed) when the client crashed, then a
    // start of a version whose list dropped 100 of its ranges and added 50: nothing is left.
    void aCrashWithTheSetInstalledIsUndoneByAStartWithAnotherList_data()
    {
        QTest::addColumn<QString>("crashAfter"); // a step's pattern; empty: once connected
        QTest::newRow("connected") << QString();
        QTest::newRow("the netsh script") << "^\\S*netsh(\\.exe)? -f ";
    }
    void aCrashWithTheSetInstalledIsUndoneByAStartWithAnotherList()
    {
        QFETCH(QString, crashAfter);
        const QString asset = _platform->paths().assetsDir() + "/data/chnroute.txt";
        const QByteArray shortList = EngineTestAssets::readFile(asset);
        EngineTestAssets::writeFile(asset, ChangedChinaList::ranges(300).join('\n').toUtf8());
        ChinaIpRoutes::clearCidrCache();
        const auto putBack = qScopeGuard([&] {
            EngineTestAssets::writeFile(asset, shortList);
            ChinaIpRoutes::clearCidrCache();
        });

        std::optional<QRegularExpression> line;
        if (!crashAfter.isEmpty())
            line = QRegularExpression(crashAfter, QRegularExpression::CaseInsensitiveOption);
        connectAndCrash(CrashConnectKind{"vless", "smart", false, false}, std::nullopt, true, line);
        int chinaRoutes = 0;
        for (const SimRoute& route : host().routes())
            chinaRoutes += route.gateway == "192.168.1.1" && route.metric == 10;
        QVERIFY2(chinaRoutes >= 300, qPrintable(QString::number(chinaRoutes)));

        const ChangedChinaList laterList(_platform->paths(), 100, 50);
        CrashClient next = startClient();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        verifyMachineAsBefore(QStringLiteral("the start with another list"));
    }

    // The journal a crashed run left, changed as a program of the user could while the client
    // was down, or where an older version kept it: the next start, a new process, takes none of
    // it as orders, moves it aside or removes it, and still leaves nothing behind that the client
    // proves its own without a journal; the user's proxy values come back. The engines end with
    // the client (the job object): without a journal nothing tells ours from another program's.
    void aCrashLeftInAJournalTheUserCouldChangeIsStillUndone_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("proxyOnly");
        QTest::addColumn<QString>("how");
        QTest::newRow("TUN, Xray, smart: the folder's rights loosened") << "vless" << false << "folder loosened";
        QTest::newRow("TUN, Hysteria 2, smart: the folder given to the user") << "hysteria2" << false << "folder given";
        QTest::newRow("TUN, Xray, smart: the journal given to the user") << "vless" << false << "journal given";
        QTest::newRow("system proxy, Xray: the folder's rights loosened") << "vless" << true << "folder loosened";
        QTest::newRow("TUN, Xray, smart: an older version's place") << "vless" << false << "older place";
        QTest::newRow("system proxy, Xray: an older version's place") << "vless" << true << "older place";
    }
    void aCrashLeftInAJournalTheUserCouldChangeIsStillUndone()
    {
        QFETCH(QString, server);
        QFETCH(bool, proxyOnly);
        QFETCH(QString, how);
        const PlantedRestoreJournal::Place place = PlantedRestoreJournal::placeNamed(how);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty() && how != "older place")
            QSKIP(qPrintable(reason));
        const CrashConnectKind kind = proxyOnly ? CrashConnectKind{server, "global", false, true}
                                                : CrashConnectKind{server, "smart", false, false};
        connectAndCrash(kind, std::nullopt, true);
        const QString folder = QFileInfo(journalPath()).absolutePath();
        const QString applicationSupport = _platform->paths().applicationSupportDir();
        QVERIFY2(QFileInfo(journalPath()).isFile(), "the crashed run left its journal");
        QVERIFY(PlantedRestoreJournal::moveTo(*_platform, place));

        ConsoleCapture console(false);
        CrashClient next = startClient();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(10000), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(console.contains(how == "older place" ? "Restore journal of an older version" : "is not the client's alone"));
        const QString left = RestoreTestMachine::provableLeftovers(host(), withoutApiRoutes(host().snapshot()), _before,
                                                                   ChinaIpRoutes::loadChinaCidrs(_platform->paths()),
                                                                   _anotherProgramsEngines);
        RestoreTestMachine::putBack(host(), _before, crashApiAddresses);
        QVERIFY2(left.isEmpty(), qPrintable(left));
        QVERIFY(!QFileInfo::exists(QDir(applicationSupport).filePath(RestoreJournal::fileName)));
        QCOMPARE(QDir(applicationSupport).entryList({QString::fromLatin1(ChinaRouteSetJournal::rangesFilePattern)}, QDir::Files),
                 QStringList());
        QVERIFY(!QFileInfo::exists(folder) || !SimulatedWindows::userCanChange(folder));
    }

    // Programs of the user hold the journal's folder and its next name, the latter with a
    // journal of the user's own that has a system-proxy entry. A run in system-proxy mode crashes
    // with its engine outliving it; the next start replays the untrusted journal too, whose probe
    // of our loopback port finds the engine still listening there, and the client's own journal,
    // which ends the engine: the port is asked again, so the user's proxy, PAC address and
    // bypass list come back and nothing is left on the dead port, also when the engine goes a
    // moment after taskkill has answered, as Windows ends a process.
    void aReplayThatEndsAnEngineAsksItsPortsAgain_data()
    {
        QTest::addColumn<int>("endingDelayMs");
        QTest::newRow("the engine gone as taskkill answers") << 0;
        QTest::newRow("the engine gone 300 ms after taskkill answers") << 300;
    }
    void aReplayThatEndsAnEngineAsksItsPortsAgain()
    {
        QFETCH(int, endingDelayMs);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString folder = QFileInfo(journalPath()).absolutePath();
        const QString usersNext = folder + ".1";
        const auto release = qScopeGuard([&] {
            // The rest of what a crash with the journal's names held leaves is not this test's.
            RestoreTestMachine::putBack(host(), _before, crashApiAddresses);
            for (const QString& held : {folder, usersNext})
                SimulatedWindows::holdWithoutDeleteSharing(held, false);
            const QDir parent(QFileInfo(folder).absolutePath());
            for (const QString& name : parent.entryList({QFileInfo(folder).fileName() + "*"}, QDir::Dirs | QDir::NoDotAndDotDot))
                QDir(parent.filePath(name)).removeRecursively();
        });
        QDir(folder).removeRecursively();
        QVERIFY(SimulatedWindows::plantUserFolder(folder));
        QVERIFY(SimulatedWindows::plantUserFolder(usersNext));
        ProxySettings users;
        for (const auto& [name, value] : host().internetSettings().asKeyValueRange())
            if (ProxySettings::valueNames().contains(name))
                users.exact.insert(name, {value.type, value.data});
        const int port = LocalPortSet::current().httpPort();
        const Json entry{{"port", port}, {"ports", Json::array({port})}, {"saved", users.toJson()},
                         {"pending", Json::array({"ProxyEnable", "AutoConfigURL", "ProxyOverride", "ProxyServer"})},
                         {"forced", Json::array()}};
        const Json document{{"version", 1}, {"entries", {{SystemProxy::journalKind, entry}}}};
        QFile planted(QDir(usersNext).filePath(RestoreJournal::fileName));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QVERIFY(planted.write(QByteArray::fromStdString(document.dump())) > 0);
        planted.close();
        QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(folder, true));
        QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(usersNext, true));

        connectAndCrash(CrashConnectKind{"vless", "global", false, true}, std::nullopt, false);
        QVERIFY(host().internetSettings().value("ProxyServer").data.startsWith("127.0.0.1:"));
        QVERIFY(!EngineStandIns::running(host()).isEmpty());
        host().setEndingDelay(Millis(endingDelayMs));
        CrashClient next = startClient();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        QCOMPARE(host().internetSettings(), _before.internetSettings);
        QStringList oursRunning;
        for (const SimProcess& process : host().processes())
            if (EngineStandIns::images.contains(process.image) && !process.anotherProgram)
                oursRunning << process.image;
        QCOMPARE(oursRunning, QStringList());
    }

    // A journal planted or garbled to the limits of what the start-up reads (a journal file of
    // up to 1 MiB, a ranges file matching its entry with 500,000 ranges, the bulk removal
    // failing): the start ends within its bound, ends no process of another program and deletes
    // no route of the user's; the journal and its ranges file are gone after it.
    void aPlantedJournalCostsABoundedStartAndTouchesNothingElse_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("in the client's folder") << "as kept";
        QTest::newRow("the folder's rights loosened") << "folder loosened";
        QTest::newRow("an older version's place") << "older place";
    }
    void aPlantedJournalCostsABoundedStartAndTouchesNothingElse()
    {
        QFETCH(QString, how);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty() && how == "folder loosened")
            QSKIP(qPrintable(reason));
        const int physical = host().adapterForAddress("192.168.1.1")->index;
        const SimRoute usersRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", physical, 5};
        const SimRoute usersHostRoute{"198.51.100.7", "255.255.255.255", "192.168.1.1", physical, 25};
        host().routes() << usersRoute << usersHostRoute;
        const auto removeUsers = qScopeGuard([&] {
            host().routes().removeIf([&](const SimRoute& r) { return r == usersRoute || r == usersHostRoute; });
        });
        const SimNetworkSnapshot before = withoutApiRoutes(host().snapshot());

        Json processes = Json::array();
        for (int i = 0; i < 600; ++i)
            for (const qint64 pid : _anotherProgramsEngines)
                processes.push_back(Json{{"pid", pid},
                                         {"image", JsonUtil::toStd(host().process(pid)->executablePath)},
                                         {"started", host().process(pid)->startTime}});
        Json destinations = Json::array({"10.20.0.0/16", "198.51.100.7", "0.0.0.0/0"});
        for (int i = 0; i < 4000; ++i)
            destinations.push_back(QStringLiteral("20.%1.%2.0/24").arg(i / 256).arg(i % 256).toStdString());
        const Json routes{{"groups", Json::array({Json{{"gateway", "192.168.1.1"}, {"destinations", destinations}}})}};
        QStringList ranges;
        for (int i = 0; i < 500000; ++i)
            ranges << QStringLiteral("%1.%2.%3.0/24").arg(1 + (i >> 16)).arg((i >> 8) & 255).arg(i & 255);
        ranges << "10.20.0.0/16";
        const QString rangesName = ChinaRouteSetJournal::rangesFileName("192.168.1.1");
        const Json sets{{"sets", Json::array({Json{{"gateway", "192.168.1.1"}, {"metric", ChinaIpRoutes::routeMetric},
                                                   {"count", ranges.size()}, {"listSha256", ""},
                                                   {"rangesFile", JsonUtil::toStd(rangesName)},
                                                   {"rangesSha256", JsonUtil::toStd(ChinaRouteSetJournal::listSha256(ranges))}}})}};
        {
            RestoreJournal planted = RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, {});
            QVERIFY(planted.elevatedFolder()->write(rangesName, ranges.join('\n').toUtf8()));
            QVERIFY(planted.record(QString::fromLatin1(EngineProcessJournal::kind), Json{{"processes", processes}}));
            for (const QString& kind : RouteJournal::deletedKinds())
                QVERIFY(planted.record(kind, routes));
            QVERIFY(planted.record(QString::fromLatin1(ChinaRouteSetJournal::kind), sets));
        }
        const qint64 journalBytes = QFileInfo(journalPath()).size();
        QVERIFY2(journalBytes > 512 * 1024 && journalBytes < 1024 * 1024, qPrintable(QString::number(journalBytes)));
        const QString folder = QFileInfo(journalPath()).absolutePath();
        const QString applicationSupport = _platform->paths().applicationSupportDir();
        if (how == "older place") {
            QDir place(folder);
            for (const QString& name : place.entryList(QDir::Files))
                QVERIFY(QFile::rename(place.filePath(name), QDir(applicationSupport).filePath(name)));
            QVERIFY(place.removeRecursively());
        } else if (how == "folder loosened") {
            QVERIFY(SimulatedWindows::loosenRights(folder));
        }
        host().addFault(QRegularExpression("^powershell .*Remove-NetRoute"), {.exitCode = 1});
        host().clearCommands();

        CrashClient next = startClient();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(10000), qPrintable(QString::number(clock.elapsed())));
        qInfo("%s: the start-up's replay took %lld ms", QTest::currentDataTag(), clock.elapsed());
        QCOMPARE(host().countOf("taskkill"), 0);
        const QStringList deletes = host().commandLines().filter(QRegularExpression("^\\S*route(\\.exe)? delete "));
        QVERIFY2(deletes.isEmpty(), qPrintable(deletes.join("\n")));
        const QString differences = RestoreTestMachine::differences(host(), withoutApiRoutes(host().snapshot()), before,
                                                                    journalPath(), _anotherProgramsEngines);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
        QVERIFY(!QFileInfo::exists(QDir(applicationSupport).filePath(RestoreJournal::fileName)));
        QVERIFY(!QFileInfo::exists(QDir(applicationSupport).filePath(rangesName)));
    }

    // A trusted journal's entries are still judged by identity: a process only while it runs
    // the very file the client extracted (reached without a link) in this session as this user,
    // and then that process alone; the tunnel's routes only on the adapter the client made. The
    // start ends or deletes nothing of another program's within its bound.
    void aTrustedEntryActsOnlyOnWhatIsProvablyOurs_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link at the engine folder to another program's running engine") << "engine folder link";
        QTest::newRow("another signed-in user's split-tunnel helper") << "another user's helper";
        QTest::newRow("our own engine, with a child of its own") << "our engine";
        QTest::newRow("another VPN's half-default routes on its own adapter, ours on ours") << "another VPN's routes";
    }
    void aTrustedEntryActsOnlyOnWhatIsProvablyOurs()
    {
        QFETCH(QString, planted);
        const QString engineFolder = EngineBinaries::binDirUnder(_platform->paths());
        const QString ownEngine = engineFolder + "/xray.exe";
        const QString helper = QDir(_platform->paths().programDir()).filePath(QString::fromLatin1(SplitTunnelHelper::helperFileName));
        QStringList madeHere; // files this test made, removed after it
        for (const QString& file : {ownEngine, helper})
            if (!QFileInfo::exists(file)) {
                EngineTestAssets::writeFile(file, "MZ");
                madeHere << file;
            }
        QList<qint64> endAfter;
        QStringList adaptersAfter;
        const QString vendor = _platform->root() + "/OtherVendor/bin";
        const auto restore = qScopeGuard([&] {
            for (const qint64 pid : endAfter)
                host().terminate(pid);
            for (const QString& adapter : adaptersAfter)
                host().removeAdapter(adapter);
            if (QFileInfo(engineFolder).isSymLink()) {
                QFile::remove(engineFolder);
                QDir().rename(engineFolder + ".saved", engineFolder);
            }
            for (const QString& file : madeHere)
                QFile::remove(file);
        });
        const auto journal = std::make_shared<RestoreJournal>(
            RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, [](const QString&) {}));
        const auto plantLine = [&](qint64 pid, const QString& image) {
            const SimProcess* process = host().process(pid);
            const Json line{{"pid", pid}, {"image", JsonUtil::toStd(image)}, {"started", process->startTime},
                            {"file", JsonUtil::toStd(process->imageFile->text())}};
            QVERIFY(journal->record(QString::fromLatin1(EngineProcessJournal::kind), Json{{"processes", Json::array({line})}}));
        };
        QList<qint64> staying = _anotherProgramsEngines;
        qint64 ended = 0;
        SimNetworkSnapshot before = withoutApiRoutes(host().snapshot());
        if (planted == "engine folder link") {
            EngineTestAssets::writeFile(vendor + "/xray.exe", "MZ");
            QVERIFY(QDir().rename(engineFolder, engineFolder + ".saved"));
            QVERIFY(QFile::link(vendor, engineFolder));
            const qint64 theirs = host().addAnotherProgramsProcess("xray.exe", vendor + "/xray.exe");
            endAfter << theirs << host().addProcess("conhost.exe", {}, theirs);
            plantLine(theirs, ownEngine);
        } else if (planted == "another user's helper") {
            const qint64 theirs = host().addAnotherProgramsProcess(SplitTunnelHelper::helperFileName, helper);
            host().process(theirs)->session = 2;
            host().process(theirs)->user = "S-1-5-21-1004336348-1177238915-682003330-1002";
            endAfter << theirs;
            plantLine(theirs, helper);
        } else if (planted == "our engine") {
            ended = host().addProcess("xray.exe", {}, SimulatedWindows::clientPid);
            host().process(ended)->executablePath = ownEngine;
            host().process(ended)->imageFile = SimulatedWindows::imageFileAt(ownEngine);
            endAfter << ended << host().addProcess("conhost.exe", {}, ended);
            EngineProcessJournal(journal, {}, PlatformContext::current().processIdentities).record(ended, ownEngine);
        } else {
            const auto halvesOn = [&](int index) {
                for (const QString& half : {QStringLiteral("0.0.0.0"), QStringLiteral("128.0.0.0")})
                    host().routes() << SimRoute{half, "128.0.0.0", "10.8.0.1", index, 1};
            };
            const SimAdapter theirs = host().addAdapter({.name = "OtherVpn", .kind = SimAdapterKind::Tunnel,
                                                         .ipv4Address = "10.8.0.3", .ipv4Mask = "255.255.255.0", .dhcp = false});
            const SimAdapter ours = host().addAdapter({.name = "Quorvia-tun", .kind = SimAdapterKind::Tunnel,
                                                       .ipv4Address = "10.8.0.2", .ipv4Mask = "255.255.255.0", .dhcp = false});
            adaptersAfter << theirs.name << ours.name;
            halvesOn(theirs.index);
            before = withoutApiRoutes(host().snapshot());
            halvesOn(ours.index);
            const RouteJournal routes(journal);
            const QString kind = QString::fromLatin1(RouteJournal::tunRoutesKind);
            routes.recordOnAdapter(kind, "10.8.0.1", {ours.index, ours.guid}, {"0.0.0.0/1", "128.0.0.0/1"});
            routes.record(kind, "10.8.0.1", {"0.0.0.0/1", "128.0.0.0/1"}); // an older version's, without the adapter
        }
        staying << endAfter;
        staying.removeAll(ended);
        host().clearCommands();

        CrashClient next = startClient();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(5000), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(host().commandLines().filter("taskkill"),
                 ended ? QStringList{QStringLiteral("taskkill /PID %1 /F").arg(ended)} : QStringList());
        for (const QString& line : host().commandLines().filter(QRegularExpression("^route delete 0\\.0\\.0\\.0|^route delete 128\\.")))
            QVERIFY2(line.contains(" IF "), qPrintable(line));
        const QString differences =
            RestoreTestMachine::differences(host(), withoutApiRoutes(host().snapshot()), before, journalPath(), staying);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
    }

    void aReplayStepThatFailsKeepsItsEntryForTheNextStart_data()
    {
        QTest::addColumn<bool>("proxyOnly");
        QTest::addColumn<QString>("fault"); // a pattern of the command lines that fail
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("jobObject");
        QTest::addColumn<bool>("connectBetween"); // a connect (and its crash) before the next start
        QTest::newRow("route deletes refused") << false << "^route delete" << 1 << true << false;
        QTest::newRow("route deletes exit 0 without effect") << false << "^route delete" << 0 << true << false;
        QTest::newRow("the IPv6 restore exits 0 without effect")
            << false << "^netsh interface (ipv6 (delete|set)|teredo set|6to4 set|isatap set) " << 0 << true << false;
        QTest::newRow("the engines cannot be listed") << false << "Get-CimInstance" << 1 << false << false;
        QTest::newRow("the IPv6 bindings stay off, then a connect") << false << "Enable-NetAdapterBinding" << 1 << true << true;
        QTest::newRow("reg query answers exit 0 without the value") << true << "^reg query" << 0 << true << false;
    }
    void aReplayStepThatFailsKeepsItsEntryForTheNextStart()
    {
        QFETCH(bool, proxyOnly);
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(bool, jobObject);
        QFETCH(bool, connectBetween);
        const CrashConnectKind kind = proxyOnly ? CrashConnectKind{"vless", "global", false, true}
                                                : CrashConnectKind{"vless", "smart", false, false};
        connectAndCrash(kind, std::nullopt, jobObject);
        const QMap<QString, SimRegistryValue> proxyAfterCrash = host().internetSettings();

        host().addFault(QRegularExpression(fault), {.exitCode = exitCode});
        CrashClient failing = startClient();
        QVERIFY(runUntilDeath(failing, startupSteps(failing)));
        QVERIFY2(RestoreJournal::ofClient(_platform->paths().applicationSupportDir(), true, {}).isReadable()
                     && QFile::exists(journalPath()),
                 "the failed step's entry stays");
        if (proxyOnly)
            QCOMPARE(host().internetSettings(), proxyAfterCrash); // a failed read changes nothing
        failing.session->crash();
        host().clearFaults();

        if (connectBetween)
            connectAndCrash(kind, std::nullopt, true);
        CrashClient next = startClient();
        QVERIFY(runUntilDeath(next, startupSteps(next)));
        verifyMachineAsBefore(QStringLiteral("the start after the failed one"));
    }
};

QV_REGISTER_TEST(RestoreJournalCrashTest)
#include "RestoreJournalCrashTest.moc"
