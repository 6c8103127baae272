#include "services/engine/network/RestoreJournal.h"
#include "support/KilledWriter.h"
#include "services/engine/network/RestoreJournalFolder.h"
#include "services/engine/network/RestoreJournalRunMarks.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One kind of change as an owner would add it: what its replay was given and what it answers.
struct FakeKind
{
    QString name;
    bool answer = true;
    QList<Json> replayed;
    QList<Json> replayedUntrusted;
    int blindRecoveries = 0;
    std::function<void()> duringReplay;
    bool takesFromUntrusted = true; // the kind has a replayUntrusted

    RestoreJournal::Kind handlers()
    {
        RestoreJournal::Kind kind{name,
                [this](Json entry) -> QCoro::Task<bool> {
                    replayed << entry;
                    if (duringReplay)
                        duringReplay();
                    co_return answer;
                },
                {},
                [this]() -> QCoro::Task<void> {
                    ++blindRecoveries;
                    co_return;
                },
                [this](Json entry) -> QCoro::Task<void> {
                    replayedUntrusted << entry;
                    co_return;
                }};
        if (!takesFromUntrusted)
            kind.replayUntrusted = nullptr;
        return kind;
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

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<QTemporaryDir> _folder;
    QStringList _logged;
    QStringList _held;

    QString path() const { return _folder->filePath(RestoreJournal::fileName); }
    RestoreJournal journal() { return RestoreJournal(path(), [this](const QString& line) { _logged << line; }); }
    // The journal of an elevated client whose application-support folder is the test's folder.
    RestoreJournal elevated()
    {
        return RestoreJournal::ofClient(_folder->path(), true, [this](const QString& line) { _logged << line; });
    }
    static void writeTo(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readBack(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A folder of the user's at the name, held open without delete sharing (released in cleanup).
    bool holdUsersFolder(const QString& name)
    {
        const QString folder = _folder->filePath(name);
        if (!SimulatedWindows::plantUserFolder(folder) || !SimulatedWindows::holdWithoutDeleteSharing(folder, true))
            return false;
        _held << folder;
        return true;
    }
    // The client's folders at fresh names of "restore" (random letters; none of the user's).
    QStringList freshFolders() const
    {
        QStringList fresh;
        for (const QString& name : QDir(_folder->path()).entryList({"restore.*"}, QDir::Dirs))
            if (QRegularExpression("^restore\\.[A-Za-z0-9]{12}$").match(name).hasMatch() && !SimulatedWindows::userCanChange(_folder->filePath(name)))
                fresh << name;
        return fresh;
    }
    // The start of a new process: nothing of this one's places or run is known there.
    static void restart() { RestoreJournal::forgetThisProcess(); }

private slots:
    void initTestCase()
    {
        // The machine store that keeps the runs' marks.
        _platform = TestPlatform::install();
    }
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _logged.clear();
        restart();
    }
    void cleanup()
    {
        for (const QString& folder : std::exchange(_held, {}))
            SimulatedWindows::holdWithoutDeleteSharing(folder, false);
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
    // wrote and has not cleared go back, at the next write and when asked before an undo; an
    // object of the next start knows none of them.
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
        restart(); // the next start's object: nothing of its own to give back
        QVERIFY(journal().recordAfresh());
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
            restart();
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
        restart();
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

    // ---------------------------------------------------------------- an elevated client's journal

    void anElevatedClientKeepsItsJournalInAFolderOnlyItCanChange()
    {
        const QString place = RestoreJournal::filePathOfClient(_folder->path(), true);
        QCOMPARE(place, _folder->filePath("restore/restore_journal.json"));
        QCOMPARE(RestoreJournal::filePathOfClient(_folder->path(), false), path());
        RestoreJournal journal = elevated();
        QCOMPARE(journal.filePath(), place);
        QVERIFY(journal.record("systemProxy", Json{{"port", 10809}}));
        QVERIFY(QFileInfo(place).isFile());
        QVERIFY(!QFileInfo::exists(path()));
        QVERIFY(!SimulatedWindows::userCanChange(_folder->filePath("restore")));
        QVERIFY(!SimulatedWindows::userCanChange(place));
        QCOMPARE(elevated().entry("systemProxy"), std::optional<Json>(Json{{"port", 10809}}));
        // The user may read it, as on Windows.
        QVERIFY(QFileInfo(place).permissions().testFlag(QFile::ReadOther));
        QVERIFY(journal.clear("systemProxy"));
        QVERIFY(!QFileInfo::exists(place));
        QVERIFY(QFileInfo(_folder->filePath("restore")).isDir());
        QCOMPARE(_logged, QStringList());
    }

    // What a program of the user could have done while the client was down.
    void aJournalTheUserCouldChangeIsNeverTakenAsOrders_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the folder made by the user beforehand") << "planted";
        QTest::newRow("the folder's rights loosened") << "folder loosened";
        QTest::newRow("the folder given to the user") << "folder given";
        QTest::newRow("the journal given to the user") << "file given";
        QTest::newRow("the journal's rights loosened") << "file loosened";
        QTest::newRow("a link at the folder's name") << "link";
    }
    void aJournalTheUserCouldChangeIsNeverTakenAsOrders()
    {
        QFETCH(QString, how);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString folder = _folder->filePath("restore");
        const QString file = folder + "/restore_journal.json";
        const QByteArray orders = R"({"version": 1, "entries": {"systemProxy": {"port": 1}}})";
        const QString elsewhere = _folder->filePath("elsewhere");
        if (how == "planted") {
            QVERIFY(SimulatedWindows::plantUserFolder(folder));
            writeTo(file, orders);
        } else if (how == "link") {
            QVERIFY(QDir().mkpath(elsewhere));
            writeTo(elsewhere + "/restore_journal.json", orders);
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QVERIFY(elevated().record("systemProxy", Json{{"port", 1}}));
            const QString target = how.startsWith("folder") ? folder : file;
            QVERIFY(how.endsWith("loosened") ? SimulatedWindows::loosenRights(target) : SimulatedWindows::giveToUser(target));
        }
        QVERIFY(SimulatedWindows::userCanChange(how.startsWith("file") ? file : folder));

        QCOMPARE(elevated().entry("systemProxy"), std::nullopt); // no owner takes it either
        FakeKind proxy{"systemProxy"};
        runTask(elevated().replay({proxy.handlers()}));
        QCOMPARE(proxy.replayed, QList<Json>());
        // Nothing is read through a link; what is read otherwise goes to the bounded replay.
        QCOMPARE(proxy.replayedUntrusted, how == "link" ? QList<Json>() : (QList<Json>{Json{{"port", 1}}}));
        QVERIFY2(_logged.join('\n').contains("is not the client's alone"), qPrintable(_logged.join('\n')));
        QVERIFY2(!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink(), "moved aside");
        const QStringList leftovers = QDir(_folder->path()).entryList({"restore.untrusted-??????"}, QDir::AllEntries | QDir::System);
        QCOMPARE(leftovers.size(), 1);
        if (how == "link")
            QCOMPARE(readBack(elsewhere + "/restore_journal.json"), orders);

        // Once only; the next record makes a folder of the client's own with nothing of it.
        FakeKind again{"systemProxy"};
        runTask(elevated().replay({again.handlers()}));
        QCOMPARE(again.replayed.size() + again.replayedUntrusted.size(), 0);
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        QVERIFY(!SimulatedWindows::userCanChange(folder));
        QVERIFY(!SimulatedWindows::userCanChange(file));
        QCOMPARE(elevated().entry("systemProxy"), std::nullopt);
        QVERIFY(elevated().entry("ipv6Bindings"));
    }

    // Loosened while the client runs: what it records next starts afresh in a folder of its
    // own, with what this run recorded itself, and nothing of the old file is carried over.
    void aRecordIntoAJournalTheUserCouldChangeStartsAfresh()
    {
        const QString folder = _folder->filePath("restore");
        QVERIFY(elevated().record("systemProxy", Json{{"port", 1}}));
        QVERIFY(SimulatedWindows::loosenRights(folder));
        writeTo(folder + "/" + RestoreJournal::fileName,
                R"({"version": 1, "entries": {"systemProxy": {"port": 2}, "routes": {"added": 1}}})");
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        QVERIFY(!SimulatedWindows::userCanChange(folder));
        QCOMPARE(elevated().entry("systemProxy"), std::optional<Json>(Json{{"port", 1}}));
        QCOMPARE(elevated().entry("routes"), std::nullopt);
        QVERIFY(elevated().entry("ipv6Bindings"));
        QCOMPARE(QDir(_folder->path()).entryList({"restore.untrusted-??????"}, QDir::Dirs).size(), 1);
    }

    void anOlderVersionsJournalIsReplayedOnceAsUntrustedThenRemoved_data()
    {
        QTest::addColumn<QByteArray>("former");
        QTest::newRow("readable") << QByteArray(R"({"version": 1, "entries": {"systemProxy": {"port": 1}}})");
        QTest::newRow("cut short") << QByteArray("{\"version\": 1, \"entr");
    }
    void anOlderVersionsJournalIsReplayedOnceAsUntrustedThenRemoved()
    {
        QFETCH(QByteArray, former);
        writeFile(former);
        const QString formerRanges = _folder->filePath("china_route_set_192.168.1.1.txt");
        writeTo(formerRanges, "10.20.0.0/16\n");
        writeTo(path() + ".AbC123", "a write killed before its rename");
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));

        FakeKind proxy{"systemProxy"};
        FakeKind ipv6{"ipv6Bindings"};
        runTask(elevated().replay({proxy.handlers(), ipv6.handlers()}));
        QCOMPARE(ipv6.replayed.size(), 1); // the client's own, as orders
        QCOMPARE(proxy.replayed, QList<Json>());
        if (former.endsWith("}}}"))
            QCOMPARE(proxy.replayedUntrusted, (QList<Json>{Json{{"port", 1}}}));
        else
            QCOMPARE(proxy.blindRecoveries, 1);
        QVERIFY2(_logged.join('\n').contains("an older version"), qPrintable(_logged.join('\n')));
        QVERIFY(!QFileInfo::exists(path()));
        QVERIFY(!QFileInfo::exists(formerRanges));
        QVERIFY(!QFileInfo::exists(path() + ".AbC123"));

        FakeKind again{"systemProxy"};
        runTask(elevated().replay({again.handlers()}));
        QCOMPARE(again.replayedUntrusted.size() + again.blindRecoveries, 0);
    }

    // A kind without an untrusted replay of its own gets no entry of a journal the client
    // cannot prove its own: it recovers as for an unreadable one, once, and the log names
    // what the entry held. Every kind recovers, entry or not.
    void anUntrustedEntryIsNeverReplayedAsOrders()
    {
        writeFile(R"({"version": 1, "entries": {"routes": {"destinations": ["198.18.0.0/15"]}}})");
        FakeKind routes{"routes"};
        routes.takesFromUntrusted = false;
        FakeKind processes{"processes"};
        processes.takesFromUntrusted = false;
        runTask(elevated().replay({routes.handlers(), processes.handlers()}));
        QCOMPARE(routes.replayed, QList<Json>());
        QCOMPARE(routes.blindRecoveries, 1);
        QCOMPARE(processes.blindRecoveries, 1);
        QVERIFY2(_logged.join('\n').contains("its routes entry gives no orders; what it names is left as it is: "
                                              "{\"destinations\":[\"198.18.0.0/15\"]}"),
                 qPrintable(_logged.join('\n')));
    }

    // Without elevation the journal lies in the user's folder: only what this object wrote
    // itself is its orders; any other entry is untrusted, then cleared.
    void anEntryOfTheUsersFolderThisRunDidNotWriteGivesNoOrders()
    {
        writeFile(R"({"version": 1, "entries": {"routes": {"planted": true}}})");
        RestoreJournal ours = RestoreJournal::ofClient(_folder->path(), false, {});
        QVERIFY(ours.record("processes", Json{{"pid", 7}}));
        FakeKind routes{"routes"};
        routes.takesFromUntrusted = false;
        FakeKind processes{"processes"};
        runTask(ours.replay({routes.handlers(), processes.handlers()}));
        QCOMPARE(routes.replayed, QList<Json>());
        QCOMPARE(routes.blindRecoveries, 1);
        QCOMPARE(processes.replayed, (QList<Json>{Json{{"pid", 7}}}));
        QVERIFY(!QFileInfo::exists(path()));
    }

    // Something at the folder's name that cannot be moved aside (held open without delete
    // sharing): the journal goes on at a fresh name nobody can foresee, and a new process's
    // start finds it there by listing the folder above.
    void aFolderThatCannotBeMovedAsideNeverStopsTheJournal()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString folder = _folder->filePath("restore");
        QVERIFY(holdUsersFolder("restore"));
        RestoreJournal journal = elevated();
        QVERIFY(journal.record("systemProxy", Json{{"port", 1}}));
        QVERIFY(journal.record("routes", Json{{"added", 2}}));
        QCOMPARE(journal.entry("routes"), std::optional<Json>(Json{{"added", 2}}));
        QCOMPARE(freshFolders().size(), 1);
        const QString fresh = _folder->filePath(freshFolders().constFirst());
        QCOMPARE(journal.filePath(), fresh + "/" + RestoreJournal::fileName);
        QVERIFY2(_logged.join('\n').contains("the journal goes to " + fresh), qPrintable(_logged.join('\n')));

        restart();
        FakeKind proxy{"systemProxy"};
        runTask(elevated().replay({proxy.handlers()}));
        QCOMPARE(proxy.replayed, (QList<Json>{Json{{"port", 1}}}));
        const RestoreJournal atTheFreshName = RestoreJournal::elevatedOnly(fresh + "/" + RestoreJournal::fileName, {}, {});
        QCOMPARE(atTheFreshName.entry("systemProxy"), std::nullopt);
        QCOMPARE(atTheFreshName.entry("routes"), std::optional<Json>(Json{{"added", 2}}));
    }

    // ---------------------------------------------------------------- one journal per place

    // The tunnel service and the engine record through objects of their own: whatever stands
    // at the folder's name, neither write replaces the other's entries, and a move to a fresh
    // name carries all of them.
    void everyObjectOfThePlaceWritesOneFile_data()
    {
        QTest::addColumn<QString>("atTheName");
        QTest::newRow("a folder of the user's, held") << "folder held";
        QTest::newRow("a file of the user's, held") << "file held";
        QTest::newRow("the client's folder loosened and held while connected") << "loosened while connected";
    }
    void everyObjectOfThePlaceWritesOneFile()
    {
        QFETCH(QString, atTheName);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString folder = _folder->filePath("restore");
        RestoreJournal tunnel = elevated();
        RestoreJournal engine = elevated();
        if (atTheName == "folder held") {
            QVERIFY(holdUsersFolder("restore"));
        } else if (atTheName == "file held") {
            writeTo(folder, "the user's");
            QVERIFY(SimulatedWindows::giveToUser(folder));
            QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(folder, true));
            _held << folder;
        }
        QVERIFY(tunnel.record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        if (atTheName == "loosened while connected") {
            QVERIFY(SimulatedWindows::loosenRights(folder));
            QVERIFY(SimulatedWindows::holdWithoutDeleteSharing(folder, true));
            _held << folder;
        }
        QVERIFY(engine.record("routes", Json{{"added", 2}}));
        QVERIFY(engine.record("processes", Json{{"pid", 7}}));
        QCOMPARE(freshFolders().size(), 1);
        QCOMPARE(tunnel.filePath(), engine.filePath());

        restart();
        FakeKind ipv6{"ipv6Bindings"};
        FakeKind routes{"routes"};
        FakeKind processes{"processes"};
        runTask(elevated().replay({processes.handlers(), routes.handlers(), ipv6.handlers()}));
        QCOMPARE(ipv6.replayed, (QList<Json>{Json{{"adapters", Json::array({"Ethernet"})}}}));
        QCOMPARE(routes.replayed, (QList<Json>{Json{{"added", 2}}}));
        QCOMPARE(processes.replayed, (QList<Json>{Json{{"pid", 7}}}));
    }

    // Every name a program of the user could foresee taken and held: the journal still goes on,
    // at a random name, made so that only an elevated process can change it.
    void theNamesAUserCanForeseeAllTakenNeverStopTheJournal()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        for (const QString& name : QStringList{"restore", "restore.1", "restore.2", "restore.3"})
            QVERIFY(holdUsersFolder(name));
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        QCOMPARE(freshFolders().size(), 1);
        QVERIFY(!SimulatedWindows::userCanChange(elevated().filePath()));

        restart();
        FakeKind ipv6{"ipv6Bindings"};
        runTask(elevated().replay({ipv6.handlers()}));
        QCOMPARE(ipv6.replayed.size(), 1);
    }

    // Names planted beside the journal's, shaped as fresh names or below one, each with a
    // journal: all that gives no orders gets one recovery round in all, and the client's own
    // journal is replayed once.
    void plantedNamesGetOneRecoveryRoundInAll_data()
    {
        QTest::addColumn<int>("planted");
        QTest::newRow("none") << 0;
        QTest::newRow("40") << 40;
    }
    void plantedNamesGetOneRecoveryRoundInAll()
    {
        QFETCH(int, planted);
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(holdUsersFolder("restore"));
        QVERIFY(elevated().record("processes", Json{{"pid", 7}}));
        const QString fresh = freshFolders().constFirst();
        const QByteArray orders = R"({"version": 1, "entries": {"systemProxy": {"port": 1}, "routes": {"added": 3}}})";
        QStringList names;
        for (int n = 1; n <= planted; ++n)
            names << (n % 4 == 0 ? fresh + "." + QString::number(n)
                                 : "restore." + (n % 4 == 1 ? QString::number(n % 10) + "." + QString::number(n) : QStringLiteral("Planted%1").arg(n, 5, 10, QLatin1Char('0'))));
        for (const QString& name : names) {
            QVERIFY(SimulatedWindows::plantUserFolder(_folder->filePath(name)));
            writeTo(_folder->filePath(name) + "/" + RestoreJournal::fileName, orders);
        }

        restart();
        FakeKind processes{"processes"};
        FakeKind proxy{"systemProxy"};
        FakeKind routes{"routes"};
        runTask(elevated().replay({processes.handlers(), routes.handlers(), proxy.handlers()}));
        QCOMPARE(processes.replayed, (QList<Json>{Json{{"pid", 7}}}));
        QCOMPARE(processes.blindRecoveries, 1); // for the user's folder at "restore"
        QCOMPARE(routes.replayed, QList<Json>());
        QCOMPARE(routes.blindRecoveries + int(routes.replayedUntrusted.size()), 1);
        QCOMPARE(proxy.replayed, QList<Json>());
        QCOMPARE(proxy.blindRecoveries + int(proxy.replayedUntrusted.size()), 1);
    }

    // A program of the user renames the client's journal away between runs and hands it back
    // later: the run that wrote it is over, and what it says is no order.
    void aJournalHandedBackFromAnEarlierRunGivesNoOrders_data()
    {
        QTest::addColumn<QString>("backAs");
        QTest::newRow("under its own name") << "restore";
        QTest::newRow("under an older fresh name") << "restore.2";
        QTest::newRow("under a random fresh name") << "restore.HandedBack01";
    }
    void aJournalHandedBackFromAnEarlierRunGivesNoOrders()
    {
        QFETCH(QString, backAs);
        const QString folder = _folder->filePath("restore");
        const QString away = _folder->filePath("stash");
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        restart(); // killed
        QVERIFY(QDir().rename(folder, away));

        // A run that finds nothing, records, undoes and ends.
        FakeKind first{"ipv6Bindings"};
        runTask(elevated().replay({first.handlers()}));
        QCOMPARE(first.replayed.size(), 0);
        QVERIFY(elevated().record("routes", Json{{"added", 2}}));
        QVERIFY(elevated().clear("routes"));
        restart();

        if (backAs == "restore")
            QVERIFY(QDir().rename(folder, _folder->filePath("elsewhere")));
        QVERIFY(QDir().rename(away, _folder->filePath(backAs)));
        FakeKind ipv6{"ipv6Bindings"};
        runTask(elevated().replay({ipv6.handlers()}));
        QCOMPARE(ipv6.replayed, QList<Json>());
        QCOMPARE(ipv6.blindRecoveries + int(ipv6.replayedUntrusted.size()), 1);
        QVERIFY2(_logged.join('\n').contains("handed back"), qPrintable(_logged.join('\n')));
    }

    // What a crashed run left and the next start could not undo stays orders for the start
    // after it, whatever ran between.
    void whatAStartCouldNotUndoStaysOrdersForTheNext()
    {
        QVERIFY(elevated().record("ipv6Bindings", Json{{"adapters", Json::array({"Ethernet"})}}));
        restart();
        FakeKind failing{"ipv6Bindings"};
        failing.answer = false;
        runTask(elevated().replay({failing.handlers()}));
        QCOMPARE(failing.replayed.size(), 1);
        restart();
        FakeKind ipv6{"ipv6Bindings"};
        runTask(elevated().replay({ipv6.handlers()}));
        QCOMPARE(ipv6.replayed, (QList<Json>{Json{{"adapters", Json::array({"Ethernet"})}}}));
        QCOMPARE(ipv6.blindRecoveries, 0);
    }

    // A kind that keeps files beside the journal is given the journal its entry was read from.
    void aKindIsGivenTheJournalItsEntryWasReadFrom()
    {
        if (const QString reason = SimulatedWindows::userSkipReason(); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(holdUsersFolder("restore"));
        QVERIFY(elevated().record("chinaRouteSets", Json{{"sets", Json::array()}}));
        const QString written = elevated().filePath();
        restart();
        QString given;
        RestoreJournal::Kind sets{"chinaRouteSets", {}, {}, {}};
        sets.replayFrom = [&given](Json, std::shared_ptr<RestoreJournal> from) -> QCoro::Task<bool> {
            given = from->filePath();
            co_return true;
        };
        runTask(elevated().replay({sets}));
        QCOMPARE(given, written);
    }
};

QV_REGISTER_TEST(RestoreJournalWriterChild)
QV_REGISTER_TEST(RestoreJournalTest)
#include "RestoreJournalTest.moc"
