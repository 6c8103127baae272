// The journal's routes and engine processes: what is recorded merges, the replay undoes
// exactly what is recorded, and what it could not undo stays for the next start.
#include "services/engine/network/EngineProcessJournal.h"
#include "services/engine/network/RouteJournal.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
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

    void routesThatCouldNotBeDeletedStayRecorded()
    {
        host().routes() << SimRoute{"1.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10}
                        << SimRoute{"14.0.0.0", "255.0.0.0", "192.168.1.1", 12, 10};
        routes().record(routeJournalTestKind, "192.168.1.1", {"1.0.0.0/8", "14.0.0.0/8"});
        host().addFault("route delete 14.0.0.0", {.exitCode = 1, .outputText = "The requested operation requires elevation."});
        QVERIFY(!replay(routeHandlers()));
        QCOMPARE(RouteJournal::destinationsIn(*_journal->entry(routeJournalTestKind)), QStringList{"14.0.0.0/8"});
        host().clearFaults();
        QVERIFY(replay(routeHandlers()));
        QVERIFY(host().routes().size() <= 1); // the default route of the machine, if any
    }

    void theReplayEndsOnlyProcessesStillRunningTheRecordedImage_data()
    {
        QTest::addColumn<QString>("runningPath");
        QTest::addColumn<bool>("recordedWithId");
        QTest::addColumn<bool>("ended");
        QTest::newRow("our engine under its id") << routeJournalTestImage << true << true;
        QTest::newRow("the id now runs another program") << "C:\\Tools\\xray.exe" << true << false;
        QTest::newRow("the path in another case") << routeJournalTestImage.toUpper() << true << true;
        QTest::newRow("a start that got no id: the image decides") << routeJournalTestImage << false << true;
        QTest::newRow("a start that got no id, another program") << "C:\\Tools\\xray.exe" << false << false;
    }
    void theReplayEndsOnlyProcessesStillRunningTheRecordedImage()
    {
        QFETCH(QString, runningPath);
        QFETCH(bool, recordedWithId);
        QFETCH(bool, ended);
        const qint64 pid = host().addProcess("xray.exe");
        host().process(pid)->executablePath = runningPath;
        const EngineProcessJournal processes(_journal);
        if (recordedWithId)
            processes.record(pid, routeJournalTestImage);
        else
            processes.recordStart(routeJournalTestImage);
        QVERIFY2(replay(EngineProcessJournal::handlers(_host, [](const QString&) {})), qPrintable(host().commandLines().join("\n")));
        QCOMPARE(host().process(pid) == nullptr, ended);
    }

    void processesThatCannotBeListedStayRecorded()
    {
        const qint64 pid = host().addProcess("xray.exe");
        host().process(pid)->executablePath = routeJournalTestImage;
        EngineProcessJournal(_journal).record(pid, routeJournalTestImage);
        host().addFault(QRegularExpression("Get-CimInstance"), {.exitCode = 1});
        const RestoreJournal::Kind kind = EngineProcessJournal::handlers(_host, [](const QString&) {});
        QVERIFY(!replay(kind));
        QVERIFY(host().process(pid));
        host().clearFaults();
        QVERIFY(replay(kind));
        QVERIFY(!host().process(pid));
    }
};

QV_REGISTER_TEST(RouteJournalTest)
#include "RouteJournalTest.moc"
