// The journal's routes and engine processes: what is recorded merges, the replay undoes
// exactly what is recorded, and what it could not undo stays for the next start.
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedProcessIdentities.h"
#include "support/windows/SimulatedWindows.h"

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
        return EngineProcessJournal::handlers(_host, [](const QString&) {}, {}, identities());
    }

private slots:
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _host = std::make_shared<SimulatedWindows>();
        _journal = std::make_shared<RestoreJournal>(_folder->filePath(RestoreJournal::fileName), [](const QString&) {});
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
                        << SimRoute{"203.0.113.10", "255.255.255.255", "192.168.1.1", 12, 1};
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
        QTest::newRow("the table does not answer") << "route print" << 1 << QStringList{"1.0.0.0/8", "14.0.0.0/8"};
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
