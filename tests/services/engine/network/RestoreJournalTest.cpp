#include "services/engine/network/RestoreJournal.h"
#include "support/KilledWriter.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One kind of change as an owner would add it: what its replay was given and what it answers.
struct FakeKind
{
    QString name;
    bool answer = true;
    QList<Json> replayed;
    int blindRecoveries = 0;
    std::function<void()> duringReplay;

    RestoreJournal::Kind handlers()
    {
        return {name,
                [this](Json entry) -> QCoro::Task<bool> {
                    replayed << entry;
                    if (duringReplay)
                        duringReplay();
                    co_return answer;
                },
                [this]() -> QCoro::Task<void> {
                    ++blindRecoveries;
                    co_return;
                }};
    }
};

} // namespace

// Run as a child by RestoreJournalTest: records two large alternating entries in the journal
// named in QV_JOURNAL_FILE until it is killed.
class RestoreJournalWriterChild : public QObject
{
    Q_OBJECT

private slots:
    void writeUntilKilled()
    {
        RestoreJournal journal(qEnvironmentVariable("QV_JOURNAL_FILE"), [](const QString&) {});
        Json routes[2] = {Json::array(), Json::array()};
        for (int n = 0; n < 20000; ++n) { // about half of the journal's size limit
            routes[0].push_back("10." + std::to_string(n / 250) + "." + std::to_string(n % 250) + ".0/24");
            routes[1].push_back("172.16." + std::to_string(n % 250) + ".0/24");
        }
        for (int round = 0;; ++round) {
            if (journal.record("routes", Json{{"added", routes[round % 2]}}))
                KilledWriter::reportWrite();
        }
    }
};

class RestoreJournalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _folder;
    QStringList _logged;

    QString path() const { return _folder->filePath(RestoreJournal::fileName); }
    RestoreJournal journal() { return RestoreJournal(path(), [this](const QString& line) { _logged << line; }); }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private slots:
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _logged.clear();
    }

    void entriesOfSeveralKindsShareOneFile()
    {
        RestoreJournal first = journal();
        QVERIFY(first.record("systemProxy", Json{{"port", 10809}}));
        QVERIFY(first.record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        // Another object over the same file (a new process after a crash) reads the same.
        const RestoreJournal second = journal();
        QCOMPARE(second.entry("systemProxy"), std::optional<Json>(Json{{"port", 10809}}));
        QCOMPARE(JsonUtil::dump(*second.entry("ipv6Bindings")), std::string(R"({"adapters":["Ethernet"]})"));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(JsonUtil::dump(*JsonUtil::parse(file.readAll())),
                 std::string(R"({"version":1,"entries":{"systemProxy":{"port":10809},"ipv6Bindings":{"adapters":["Ethernet"]}}})"));
        QCOMPARE(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        QVERIFY(first.clear("systemProxy"));
        QCOMPARE(second.entry("systemProxy"), std::nullopt);
        QVERIFY(second.entry("ipv6Bindings"));
        QVERIFY(first.clear("ipv6Bindings"));
        QVERIFY2(!QFile::exists(path()), "an empty journal leaves no file");
        QVERIFY(first.clear("never recorded"));
    }

    void replayRemovesWhatWasUndoneAndKeepsTheRest()
    {
        RestoreJournal file = journal();
        file.record("systemProxy", Json{{"port", 10809}});
        file.record("ipv6Bindings", Json{{"adapters", Json::array({"Wi-Fi"})}});
        file.record("adapterDns", Json{{"adapter", "Ethernet"}});
        FakeKind proxy{"systemProxy"};
        FakeKind ipv6{"ipv6Bindings", false};
        FakeKind unknown{"notRecorded"};
        runTask(file.replay({proxy.handlers(), ipv6.handlers(), unknown.handlers()}));
        QCOMPARE(proxy.replayed, (QList<Json>{Json{{"port", 10809}}}));
        QCOMPARE(ipv6.replayed.size(), 1);
        QVERIFY(unknown.replayed.isEmpty());
        QCOMPARE(file.entry("systemProxy"), std::nullopt);
        QVERIFY2(file.entry("ipv6Bindings"), "a replay that did not finish is tried again next time");
        QVERIFY2(file.entry("adapterDns"), "kinds nobody replayed stay for their owner");
        QCOMPARE(proxy.blindRecoveries + ipv6.blindRecoveries, 0);
        QCOMPARE(file.unreadableProblem(), std::nullopt);
    }

    void anEntryRecordedDuringItsReplayStays()
    {
        RestoreJournal file = journal();
        file.record("systemProxy", Json{{"port", 10809}});
        FakeKind proxy{"systemProxy"};
        proxy.duringReplay = [this] { journal().record("systemProxy", Json{{"port", 10819}}); };
        runTask(file.replay({proxy.handlers()}));
        QCOMPARE(file.entry("systemProxy"), std::optional<Json>(Json{{"port", 10819}}));
    }

    // A file cut short or removed while this run's entries were in it: the entries this object
    // wrote and has not cleared go back, at the next write and when asked before an undo; a
    // new object (the next start) knows none of them.
    void aLostFileIsWrittenAfreshWithWhatThisObjectRecorded_data()
    {
        QTest::addColumn<bool>("removed"); // else cut short
        QTest::newRow("cut short") << false;
        QTest::newRow("removed") << true;
    }
    void aLostFileIsWrittenAfreshWithWhatThisObjectRecorded()
    {
        QFETCH(bool, removed);
        RestoreJournal file = journal();
        QVERIFY(file.record("routes", Json{{"added", 1}}));
        QVERIFY(file.record("proxy", Json{{"port", 2}}));
        QVERIFY(file.update("nrpt", [](std::optional<Json>) -> std::optional<Json> { return Json{{"comment", "x"}}; }));
        QVERIFY(file.clear("proxy"));
        const auto lose = [&] {
            if (removed)
                QVERIFY(QFile::remove(path()));
            else
                writeFile("{\"version\": 1, \"entries\": {\"rou");
        };
        lose();
        QVERIFY(journal().recordAfresh()); // another object: nothing of its own to give back
        QCOMPARE(QFile::exists(path()), !removed);
        QStringList restored;
        QVERIFY(file.recordAfresh(nullptr, &restored));
        QCOMPARE(restored, (QStringList{"routes", "nrpt"}));
        QCOMPARE(file.entry("routes"), std::optional<Json>(Json{{"added", 1}}));
        QCOMPARE(file.entry("nrpt"), std::optional<Json>(Json{{"comment", "x"}}));
        QCOMPARE(file.entry("proxy"), std::nullopt);

        // A write to a file cut short starts it from what this object wrote; a removed file
        // reads as an empty one, and the undo's own recordAfresh gives the rest back.
        lose();
        QVERIFY(file.record("engines", Json{{"pid", 4}}));
        if (removed)
            QVERIFY(file.recordAfresh());
        QCOMPARE(file.entry("routes"), std::optional<Json>(Json{{"added", 1}}));
        QCOMPARE(file.entry("engines"), std::optional<Json>(Json{{"pid", 4}}));
        // Undone one by one, the file goes with the last.
        for (const char* kind : {"routes", "nrpt", "engines"})
            QVERIFY(file.clear(kind));
        QVERIFY(!QFile::exists(path()));
    }

    void anUnreadableFileIsLoggedAndEachKindRecoversBlind_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << QByteArray("{\"version\":1,\"entries\":{\"systemProxy\":{\"port\":108");
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("another version") << QByteArray(R"({"version":2,"entries":{}})");
        QTest::newRow("entries not an object") << QByteArray(R"({"version":1,"entries":[1]})");
        QTest::newRow("empty") << QByteArray();
    }
    void anUnreadableFileIsLoggedAndEachKindRecoversBlind()
    {
        QFETCH(QByteArray, bytes);
        writeFile(bytes);
        RestoreJournal file = journal();
        QVERIFY(!file.isReadable());
        QVERIFY(file.unreadableProblem());
        QCOMPARE(file.entry("systemProxy"), std::nullopt);
        FakeKind proxy{"systemProxy"};
        FakeKind ipv6{"ipv6Bindings"};
        runTask(file.replay({proxy.handlers(), ipv6.handlers()}));
        QVERIFY(proxy.replayed.isEmpty());
        QCOMPARE(proxy.blindRecoveries, 1);
        QCOMPARE(ipv6.blindRecoveries, 1);
        QCOMPARE(_logged.size(), 1);
        QVERIFY2(_logged.first().startsWith("Restore journal unreadable, ignored: "), qPrintable(_logged.first()));

        // The next change starts the file afresh.
        QVERIFY(file.record("systemProxy", Json{{"port", 10809}}));
        QVERIFY(file.isReadable());
        QCOMPARE(file.entry("systemProxy"), std::optional<Json>(Json{{"port", 10809}}));
    }

    // A write killed before its rename leaves its temporary beside the journal; the next
    // process's first read of the journal removes it.
    void temporariesOfKilledWritesAreRemovedAtTheNextRead()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_JOURNAL_FILE", path());
        int leftoversSeen = 0, killsInsideWrites = 0;
        const QString temporaries = QString::fromLatin1(RestoreJournal::fileName) + ".??????";
        for (int round = 0; round < 5; ++round) {
            const KilledWriter::Outcome outcome =
                KilledWriter::runAndKill("RestoreJournalWriterChild", environment, _folder->path(), {temporaries});
            QVERIFY(outcome.writesReported >= 1);
            killsInsideWrites += outcome.killedMidWrite ? 1 : 0;
            leftoversSeen += int(QDir(_folder->path()).entryList({temporaries}, QDir::Files).size());
            QVERIFY(journal().entry("routes").has_value());
            QCOMPARE(QDir(_folder->path()).entryList(QDir::Files), QStringList{RestoreJournal::fileName});
        }
        // Where the system names a temporary only at its rename (O_TMPFILE on Linux) a killed
        // write leaves none; on Windows it stays until this removal.
        qInfo("5 kills, %d inside a write, %d temporaries left behind", killsInsideWrites, leftoversSeen);
        QVERIFY(killsInsideWrites >= 1);

        // One planted as Windows would leave it goes at a new process's first read.
        const QString planted = path() + ".AbC123";
        QFile leftover(planted);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        QVERIFY(journal().entry("routes").has_value());
        QVERIFY(!QFile::exists(planted));
    }

    void aFileThatCannotBeWrittenIsReported()
    {
        const QString folderAsFile = _folder->filePath("blocked");
        QFile blocker(folderAsFile);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RestoreJournal blocked(folderAsFile + "/" + RestoreJournal::fileName, {});
        QString error;
        QVERIFY(!blocked.record("systemProxy", Json{{"port", 10809}}, &error));
        QVERIFY(!error.isEmpty());
    }
};

QV_REGISTER_TEST(RestoreJournalWriterChild)
QV_REGISTER_TEST(RestoreJournalTest)
#include "RestoreJournalTest.moc"
