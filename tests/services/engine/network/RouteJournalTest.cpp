// The journal's routes and engine processes: what is recorded merges, the replay undoes
// exactly what is recorded, and what it could not undo stays for the next start.
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RouteJournal.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedProcessIdentities.h"
#include "support/windows/SimulatedWindows.h"

#include "support/TestBounds.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString routeJournalTestKind = QString::fromLatin1(RouteJournal::chinaRoutesKind);
const QString routeJournalTestImage = QStringLiteral("C:\\Users\\me\\AppData\\Roaming\\Quorvia\\xray_bin\\xray.exe");
} // namespace

class RouteJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<SimulatedWindows> _host;
    std::shared_ptr<RestoreJournal> _journal;
    mutable QStringList _logged;

    SimulatedWindows& host() { return *_host; }
    RouteJournal routes() const { return RouteJournal(_journal); }
    bool replay(const RestoreJournal::Kind& kind) { return runTask(kind.replay(*_journal->entry(kind.name))); }
    RestoreJournal::Kind routeHandlers() const
    {
        return RouteJournal::handlers(routeJournalTestKind, _host, _journal, [](const QString&) {});
    }
    std::shared_ptr<ProcessIdentities> identities() const { return std::make_shared<SimulatedProcessIdentities>(_host); }
    EngineProcessJournal processes() const { return EngineProcessJournal(_journal, {}, identities()); }
    RestoreJournal::Kind processHandlers() const
    {
        const QString engines = "C:\\Users\\me\\AppData\\Roaming\\Quorvia\\xray_bin\\";
        const QStringList own{engines + "xray.exe", engines + "hysteria.exe", engines + "tun2socks.exe",
                              "C:\\Program Files\\Quorvia\\split_tunnel_divert.exe"};
        return EngineProcessJournal::handlers(_host, [this](const QString& line) { _logged << line; }, own, {}, identities());
    }

private slots:
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _host = std::make_shared<SimulatedWindows>();
        _journal = std::make_shared<RestoreJournal>(_folder->filePath(RestoreJournal::fileName), [](const QString&) {});
        _logged.clear();
    }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void recordingsMergeAndForgettingTakesOnlyThoseRoutes()
    {
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8"});
        // Left from a failed replay on another network: a new connect adds, never replaces.
        routes().record(routeJournalTestKind, "10.0.0.1", {"1.0.0.0/8"});
        routes().record(routeJournalTestKind, "192.168.1.1", {"14.0.0.0/8", "36.96.0.0/12"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind), "192.168.1.1"),
                 (QStringList{"1.0.0.0/8", "14.0.0.0/8", "36.96.0.0/12"}));
        routes().forget(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8", "36.96.0.0/12"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"1.0.0.0/8"});
        routes().forgetGateway(routeJournalTestKind, "10.0.0.1");
        QVERIFY(!_journal->entry(routeJournalTestKind));
    }

    void theReplayDeletesExactlyTheRecordedRoutes()
    {
        host().routes() << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10}
                        << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.254", 12, 10} // the user's own
                        << SimRoute{"203.0.113.10", "255.255.255.255", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "203.0.113.10", "14.0.0.0/8"});
        QVERIFY(replay(routeHandlers()));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("203.0.113.10", "255.255.255.255", "192.168.1.1"));
        QVERIFY(host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.254"));
    }

    // A route counts as gone only once the table no longer lists it: a delete that fails, or
    // exits 0 and leaves the route (tried once more), keeps it; a table that does not answer
    // keeps every route.
    void routesThatCouldNotBeDeletedStayRecorded_data()
    {
        QTest::addColumn<QString>("faulty");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("delete refused") << "route delete 14.0.0.0" << 1 << QStringList{"14.0.0.0/8"};
        QTest::newRow("delete exits 0 without effect") << "route delete 14.0.0.0" << 0 << QStringList{"14.0.0.0/8"};
        QTest::newRow("the table does not answer") << "netsh interface ipv4 show route" << 1 << QStringList{"1.0.0.0/8", "14.0.0.0/8"};
    }
    void routesThatCouldNotBeDeletedStayRecorded()
    {
        QFETCH(QString, faulty);
        QFETCH(int, exitCode);
        QFETCH(QStringList, kept);
        host().routes() << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10}
                        << SimRoute{"14.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8"});
        host().addFault(faulty, {.exitCode = exitCode, .outputText = exitCode ? "The requested operation requires elevation." : ""});
        QVERIFY(!replay(routeHandlers()));
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), kept);
        if (faulty.startsWith("route delete"))
            QCOMPARE(host().countOf(faulty), 2); // once more after the read-back
        host().clearFaults();
        QVERIFY(replay(routeHandlers()));
        QVERIFY(!host().hasRoute("14.0.0.0", "255.0.0.0", "192.168.1.1"));
        QVERIFY(!host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"));
    }

    // Programs of the user can write the journal: a recorded route is deleted only through its
    // recorded gateway and with the metric the client gives its kind, so the user's own route
    // to the same destination with another metric, another gateway's, or a route recorded
    // without a gateway stays.
    void aRouteOfAnotherMetricOrGatewayStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("ourMetric");
        QTest::addColumn<int>("userMetric");
        QTest::newRow("China routes, the user's metric 5") << QString::fromLatin1(RouteJournal::chinaRoutesKind) << 10 << 5;
        QTest::newRow("China DNS routes, the user's metric 10") << QString::fromLatin1(RouteJournal::chinaDnsRoutesKind) << 5 << 10;
        QTest::newRow("the server route, the user's metric 10") << QString::fromLatin1(RouteJournal::serverRouteKind) << 1 << 10;
    }
    void aRouteOfAnotherMetricOrGatewayStays()
    {
        QFETCH(QString, kind);
        QFETCH(int, ourMetric);
        QFETCH(int, userMetric);
        QCOMPARE(RouteJournal::metricOf(kind), ourMetric);
        const QString host32 = QStringLiteral("255.255.255.255");
        host().routes() << SimRoute{"10.20.0.1", host32, "192.168.1.1", 12, userMetric}    // the user's
                        << SimRoute{"10.30.0.1", host32, "192.168.1.254", 12, ourMetric}   // another gateway's
                        << SimRoute{"10.40.0.1", host32, "192.168.1.1", 12, ourMetric};    // ours
        const QList<SimRoute> before = host().routes();
        routes().record(kind, "192.168.1.1", {"10.20.0.1", "10.30.0.1/32", "10.40.0.1"});
        routes().record(kind, "", {"10.30.0.1/32"});
        QVERIFY(replay(RouteJournal::handlers(kind, _host, _journal, [this](const QString& line) { _logged << line; })));
        QVERIFY(host().hasRoute("10.20.0.1", host32, "192.168.1.1"));
        QVERIFY(host().hasRoute("10.30.0.1", host32, "192.168.1.254"));
        QVERIFY(!host().hasRoute("10.40.0.1", host32, "192.168.1.1"));
        QCOMPARE(host().countOf("route delete"), 1);
        QCOMPARE(host().routes().size(), before.size() - 1);
        QCOMPARE(_logged.filter("2 recorded routes of " + kind + " left alone").size(), 1);
    }

    // The server's and the China DNS routes are host routes, the half-default routes the two
    // halves via the tunnel's own gateway: a planted route of another shape through the
    // recorded gateway with the kind's metric (another VPN's, the user's) is no route of ours.
    void aRouteOfAShapeTheClientNeverGivesItsKindStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("theirs"); // planted: CIDR
        QTest::addColumn<QString>("ours");   // the kind's own shape, deleted beside it
        const QString server = QString::fromLatin1(RouteJournal::serverRouteKind);
        const QString dns = QString::fromLatin1(RouteJournal::chinaDnsRoutesKind);
        const QString tun = QString::fromLatin1(RouteJournal::tunRoutesKind);
        QTest::newRow("the server route, a network") << server << "192.168.1.1" << "10.20.0.0/16" << "203.0.113.10/32";
        QTest::newRow("a China DNS route, a network") << dns << "192.168.1.1" << "58.0.0.0/24" << "114.114.114.114/32";
        QTest::newRow("a half-default route via another gateway") << tun << "10.9.0.1" << "0.0.0.0/1" << QString();
        QTest::newRow("a default route via the tunnel's gateway") << tun << "10.8.0.1" << "0.0.0.0/0" << "128.0.0.0/1";
    }
    void aRouteOfAShapeTheClientNeverGivesItsKindStays()
    {
        QFETCH(QString, kind);
        QFETCH(QString, gateway);
        QFETCH(QString, theirs);
        QFETCH(QString, ours);
        const int metric = RouteJournal::metricOf(kind);
        auto routeOf = [&](const QString& cidr) {
            const int prefix = cidr.section('/', 1).toInt();
            return SimRoute{cidr.section('/', 0, 0), ChinaIpRoutes::cidrToNetmask(prefix), gateway, 12, metric};
        };
        host().routes() << routeOf(theirs);
        QStringList recorded{theirs};
        if (!ours.isEmpty()) {
            host().routes() << routeOf(ours);
            recorded << ours;
        }
        routes().record(kind, gateway, recorded);
        QVERIFY(replay(RouteJournal::handlers(kind, _host, _journal, [this](const QString& line) { _logged << line; })));
        QVERIFY(host().routes().contains(routeOf(theirs)));
        if (!ours.isEmpty())
            QVERIFY(!host().routes().contains(routeOf(ours)));
        QCOMPARE(host().countOf("route delete"), ours.isEmpty() ? 0 : 1);
        QCOMPARE(_logged.filter("1 recorded routes of " + kind + " left alone: the client adds none of that shape").size(), 1);
    }

    // A planted entry of many routes costs one pass over it and deletes no more than the
    // table lists of ours, whether the table answers or not.
    void manyPlantedRoutesCostABoundedTime_data()
    {
        QTest::addColumn<bool>("tableAnswers");
        QTest::newRow("the table answers") << true;
        QTest::newRow("the table does not answer") << false;
    }
    void manyPlantedRoutesCostABoundedTime()
    {
        QFETCH(bool, tableAnswers);
        host().routes() << SimRoute{"10.20.0.0", "255.255.0.0", "192.168.1.1", 12, 5}   // the user's
                        << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};   // ours
        QStringList planted;
        // As many as the journal's file holds.
        for (int i = 0; i < 30000; ++i)
            planted << QStringLiteral("%1.%2.%3.0/24").arg(20 + i / 65536).arg((i / 256) % 256).arg(i % 256);
        planted << "10.20.0.0/16" << "1.0.0.0/8";
        QVERIFY(routes().record(routeJournalTestKind, "192.168.1.1", planted));
        if (!tableAnswers)
            host().addFault("netsh interface ipv4 show route", {.exitCode = 1});
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(replay(routeHandlers()), tableAnswers);
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(host().countOf("route delete"), tableAnswers ? 1 : 0);
        QVERIFY(host().hasRoute("10.20.0.0", "255.255.0.0", "192.168.1.1"));
        QCOMPARE(host().hasRoute("1.0.0.0", "255.0.0.0", "192.168.1.1"), !tableAnswers);
        if (!tableAnswers)
            QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)).size(), planted.size());
    }

    // Texts longer than any address are no route of ours: skipped, never run.
    void overlongTextsAreSkipped()
    {
        const QString overlong(100000, QLatin1Char('1'));
        routes().record(routeJournalTestKind, "192.168.1.1", {overlong, "203.0.113.10"});
        routes().record(routeJournalTestKind, overlong, {"1.0.0.0/8"});
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"203.0.113.10"});
        replay(routeHandlers());
        for (const QString& line : host().commandLines())
            QVERIFY(line.size() < 200);
    }

    // A recorded child is ended only while its id, its executable (one canonical form: long
    // names, any case) and its start time all still match: any other process may have the id
    // by now, another user's run of this very program included.
    void theReplayEndsOnlyTheRecordedProcessItself_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("runningPath");
        QTest::addColumn<bool>("ended");
        const QString shortForm = "C:\\Users\\me\\AppData\\Roaming\\QUORVI~1\\xray_bin\\xray.exe";
        QTest::newRow("our engine under its id") << "as started" << routeJournalTestImage << true;
        QTest::newRow("the path in another case") << "as started" << routeJournalTestImage.toUpper() << true;
        QTest::newRow("the path in its short form") << "as started" << shortForm << true;
        QTest::newRow("the id now runs another program") << "as started" << "C:\\Tools\\xray.exe" << false;
        QTest::newRow("the id now belongs to a process started later") << "started later" << routeJournalTestImage << false;
        QTest::newRow("a line without an id") << "id 0" << routeJournalTestImage << false;
        QTest::newRow("a line without a start time") << "no start time" << routeJournalTestImage << false;
    }
    void theReplayEndsOnlyTheRecordedProcessItself()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, runningPath);
        QFETCH(bool, ended);
        host().addShortName("C:\\Users\\me\\AppData\\Roaming\\QUORVI~1", "C:\\Users\\me\\AppData\\Roaming\\Quorvia");
        const QString image = routeJournalTestImage;
        const qint64 pid = host().addProcess("xray.exe");
        host().process(pid)->executablePath = image;
        processes().record(pid, image);
        host().process(pid)->executablePath = runningPath;
        if (recorded == "started later")
            host().process(pid)->startTime += 10'000'000;
        if (recorded == "id 0" || recorded == "no start time")
            _journal->update(QString::fromLatin1(EngineProcessJournal::kind), [&](std::optional<Json>) -> std::optional<Json> {
                Json line{{"pid", recorded == "id 0" ? 0 : pid}, {"image", JsonUtil::toStd(image)}};
                return Json{{"processes", Json::array({line})}};
            });
        QVERIFY2(replay(processHandlers()), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(host().process(pid) == nullptr, ended);
        QVERIFY(!host().wasRun("taskkill /IM") && !host().wasRun("taskkill /F /IM"));
    }

    // The journal can be written by any program of the user: a line naming another program's
    // process, with the id and start time anyone can read, ends nothing.
    void aLineNamingAnotherProgramEndsNothing_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("another program") << "C:\\Program Files\\Guard\\guard.exe";
        QTest::newRow("an engine's name in another folder") << "C:\\Tools\\xray_bin\\xray.exe";
        QTest::newRow("the engine folder's name elsewhere") << "C:\\Users\\me\\AppData\\Roaming\\Other\\xray_bin\\xray.exe";
        QTest::newRow("our folder by way of a parent") << "C:\\Users\\me\\AppData\\Roaming\\Quorvia\\xray_bin\\..\\guard.exe";
    }
    void aLineNamingAnotherProgramEndsNothing()
    {
        QFETCH(QString, image);
        const qint64 pid = host().addProcess(QFileInfo(QString(image).replace('\\', '/')).fileName());
        host().process(pid)->executablePath = image;
        const Json line{{"pid", pid}, {"image", JsonUtil::toStd(image)}, {"started", host().process(pid)->startTime}};
        QVERIFY(_journal->record(QString::fromLatin1(EngineProcessJournal::kind), Json{{"processes", Json::array({line})}}));
        QVERIFY(replay(processHandlers()));
        QVERIFY(host().process(pid));
        QVERIFY2(!host().wasRun("taskkill"), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(_logged.filter("name no executable of this client").size(), 1);
    }

    // Planted lines cost a comparison of text each and at most maximumLines looks at a
    // process: our own child among 100,000 of them is still ended, and nothing else.
    void manyPlantedLinesCostABoundedTime()
    {
        const qint64 guard = host().addProcess("guard.exe");
        host().process(guard)->executablePath = "C:\\Program Files\\Guard\\guard.exe";
        const qint64 own = host().addProcess("xray.exe");
        host().process(own)->executablePath = routeJournalTestImage;
        Json lines = Json::array();
        for (int i = 0; i < 100000; ++i)
            lines.push_back(Json{{"pid", guard}, {"image", "C:\\Program Files\\Guard\\guard.exe"},
                                 {"started", host().process(guard)->startTime}});
        lines.push_back(Json{{"pid", own}, {"image", JsonUtil::toStd(routeJournalTestImage)},
                             {"started", host().process(own)->startTime}});
        // Ours by their image, long gone: the last lies past the bound.
        for (qsizetype i = 0; i < EngineProcessJournal::maximumLines; ++i)
            lines.push_back(Json{{"pid", 900000 + i}, {"image", JsonUtil::toStd(routeJournalTestImage)}, {"started", 1}});
        const RestoreJournal::Kind handlers = processHandlers();
        QElapsedTimer clock;
        clock.start();
        // Straight to the replay: the journal file itself is bounded in size by its loader.
        QVERIFY(runTask(handlers.replay(Json{{"processes", lines}})));
        QVERIFY2(clock.elapsed() < TestBounds::allowMs(3000), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(host().process(guard));
        QVERIFY(!host().process(own));
        QCOMPARE(host().countOf("taskkill"), 1);
        QCOMPARE(_logged.filter("100001 recorded processes left alone").size(), 1);
    }

    void processesThatCouldNotBeEndedStayRecorded()
    {
        const qint64 pid = host().addProcess("xray.exe");
        host().process(pid)->executablePath = routeJournalTestImage;
        processes().record(pid, routeJournalTestImage);
        host().addFault("taskkill", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        QVERIFY(!replay(processHandlers()));
        QVERIFY(host().process(pid));
        QVERIFY(_journal->entry(EngineProcessJournal::kind));
        host().clearFaults();
        QVERIFY(replay(processHandlers()));
        QVERIFY(!host().process(pid));
    }
};

QV_REGISTER_TEST(RouteJournalTest)
#include "RouteJournalTest.moc"
