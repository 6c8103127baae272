/*
 * Tests a store that keeps named boxes of typed records in one folder, each with a data file and a
 * lock file. makeStore registers adapters for two record types; openBox then gives either a box or
 * an error whose kind the tests compare. An open box holds its lock, so a test that reads it back
 * through another store first closes the box or destroys the first store. Interrupted writes come
 * from a child process that rewrites a box until KilledWriter kills it.
 */
#include "storage/records/RecordStore.h"
#include "support/ConsoleCapture.h"
#include "support/KilledWriter.h"
#include "support/ScopedUmask.h"
#include "support/TestRegistry.h"
#include "storage/records/SampleRecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
struct OtherRecord
{
    qint64 value = 0;
};

class OtherAdapter final : public RecordAdapter<OtherRecord>
{
public:
    // The id is 8 unless a test passes another; the registration test passes 1 to make it clash
    // with a SampleAdapter.
    explicit OtherAdapter(int typeId = 8) : RecordAdapter(typeId) {}
    void write(RecordWriter& writer, const OtherRecord& record) const override { writer.writeInteger(record.value); }
    OtherRecord read(RecordReader& reader) const override
    {
        // A value of another kind gives no integer and is raised as a format error, so it never
        // passes for 0.
        const std::optional<qint64> value = reader.readValue().integer();
        if (!value)
            throw RecordFormatError("no integer");
        return {*value};
    }
};

// Each call gives an independent store, so two of them on one folder compete for a box's lock.
// Destroying a store lets go of the boxes it had open.
std::unique_ptr<RecordStore> makeStore(const QString& folder)
{
    auto store = std::make_unique<RecordStore>(folder);
    store->registerAdapter<SampleRecord>(std::make_shared<SampleAdapter>());
    store->registerAdapter<OtherRecord>(std::make_shared<OtherAdapter>());
    return store;
}

std::vector<SampleRecord> samples(int count)
{
    std::vector<SampleRecord> list;
    for (int n = 0; n < count; ++n)
        list.push_back(sampleRecord(n));
    return list;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    // The folder must exist already: this helper makes none, so tests that plant a file before a
    // store has made the folder call mkpath first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}
} // namespace

// Run as a child by RecordStoreTest: rewrites the box "servers" in the folder named in
// QV_BOX_FOLDER with large record sets until it is killed.
class RecordBoxWriterChild : public QObject
{
    Q_OBJECT

private slots:
    void writeUntilKilled()
    {
        auto store = makeStore(qEnvironmentVariable("QV_BOX_FOLDER"));
        BoxOpening<SampleRecord> opening = store->openBox<SampleRecord>("servers");
        // Returning ends the child without a single reported write, which the parent's check of
        // writesReported catches.
        if (!opening.ok())
            return;
        // Large enough that the file's write, not the encoding, takes most of each round.
        std::vector<SampleRecord> sets[2] = {samples(1500), samples(1000)};
        // The letter follows from the size of the set: 1500 % 26 = 18 gives 's' and 1000 % 26 = 12
        // gives 'm'. The larger set holds 1500 * 2048 = 3,072,000 characters of ids.
        for (std::vector<SampleRecord>& set : sets)
            for (SampleRecord& record : set)
                record.id = QString(2048, QChar('a' + int(set.size() % 26)));
        // The two sets differ in size, so the parent can tell a whole set by its number of keys.
        for (int round = 0;; ++round) {
            if (opening.box->replaceAll(sets[round % 2]))
                KilledWriter::reportWrite();
        }
    }
};

class RecordStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _folder = _dir->path() + "/AppData/Roaming/Quorvia/Quorvia";
        _console = std::make_unique<ConsoleCapture>(false);
    }
    // Qt Test calls this after a failed test too, so a capture does not outlast the test it was
    // made for.
    void cleanup() { _console.reset(); }

    void boxReadsBackEqualInANewStore()
    {
        {
            auto store = makeStore(_folder);
            BoxOpening<SampleRecord> opening = store->openBox<SampleRecord>("servers");
            QVERIFY2(opening.ok(), qPrintable(opening.error.message));
            // replaceAll numbers the records from 0, so five samples take the keys 0 to 4.
            // Removing 3 leaves 0, 1, 2 and 4, and the text key is listed after the numbers.
            QVERIFY(opening.box->replaceAll(samples(5)));
            QVERIFY(opening.box->put("last_selected", sampleRecord(9)));
            QVERIFY(opening.box->remove(3));
            QVERIFY(QFile::exists(store->lockFilePath("servers")));
        }
        auto store = makeStore(_folder);
        BoxOpening<SampleRecord> opening = store->openBox<SampleRecord>("servers");
        QVERIFY2(opening.ok(), qPrintable(opening.error.message));
        const RecordBox<SampleRecord>& box = *opening.box;
        QCOMPARE(box.keys(), (QList<RecordKey>{0, 1, 2, 4, "last_selected"}));
        QCOMPARE(box.get(4), std::optional<SampleRecord>(sampleRecord(4)));
        QCOMPARE(box.get("last_selected"), std::optional<SampleRecord>(sampleRecord(9)));
        QCOMPARE(box.get(3), std::nullopt);
        QCOMPARE(box.values().front(), sampleRecord(0));
    }

    void boxFileIsReadableByItsOwnerOnly()
    {
        // Under this mask a file created with the usual mode 0666 would come out as 0644, readable
        // by all, so the strict result has to come from the store.
        const ScopedUmask usualMask(022);
        auto store = makeStore(_folder);
        QVERIFY(store->openBox<SampleRecord>("servers").box->replaceAll(samples(2)));
        QCOMPARE(QFile::permissions(store->dataFilePath("servers")) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
    }

    void replaceAllDropsTheOldContent()
    {
        auto store = makeStore(_folder);
        auto box = store->openBox<SampleRecord>("servers").box;
        box->replaceAll(samples(4));
        box->replaceAll(samples(2));
        // The store must go before another can open the box, since it holds the lock. The pointer
        // still kept in box does not hold on to it.
        store.reset();
        QCOMPARE(makeStore(_folder)->openBox<SampleRecord>("servers").box->size(), 2);
    }

    void anyFlippedByteMakesTheBoxUnreadable()
    {
        {
            auto store = makeStore(_folder);
            store->openBox<SampleRecord>("servers").box->replaceAll(samples(2));
        }
        const QString path = makeStore(_folder)->dataFilePath("servers");
        const QByteArray intact = readFile(path);
        for (int i = 0; i < intact.size(); ++i) {
            QByteArray damaged = intact;
            // The exclusive or flips one bit, so the byte is sure to differ. Each round starts
            // again from the intact bytes, which keeps the damage to one byte and shows that no
            // part of the file goes unchecked.
            damaged[i] = char(damaged[i] ^ 0x10);
            writeFile(path, damaged);
            BoxOpening<SampleRecord> opening = makeStore(_folder)->openBox<SampleRecord>("servers");
            QVERIFY2(!opening.ok(), qPrintable(QString("byte %1 of %2").arg(i).arg(intact.size())));
            QCOMPARE(opening.error.kind, RecordStoreError::Kind::unreadable);
        }
    }

    void tornBoxIsUnreadable_data()
    {
        // A positive cut is the number of bytes taken off the end. The others are codes: 0 empties
        // the file, -1 keeps only the first 14 + 4 = 18 bytes, and -2 adds a zero byte, so a file
        // that is too long must be refused as well.
        QTest::addColumn<int>("cut");
        QTest::newRow("header only") << -1;
        QTest::newRow("last record cut") << 5;
        QTest::newRow("one byte missing") << 1;
        QTest::newRow("empty file") << 0;
        QTest::newRow("byte appended") << -2;
    }
    void tornBoxIsUnreadable()
    {
        QFETCH(int, cut);
        {
            auto store = makeStore(_folder);
            store->openBox<SampleRecord>("servers").box->replaceAll(samples(3));
        }
        const QString path = makeStore(_folder)->dataFilePath("servers");
        QByteArray bytes = readFile(path);
        if (cut == -1)
            bytes.truncate(14 + 4);
        else if (cut == -2)
            bytes.append('\0');
        else if (cut == 0)
            bytes.clear();
        else
            bytes.chop(cut);
        writeFile(path, bytes);
        QCOMPARE(makeStore(_folder)->openBox<SampleRecord>("servers").error.kind, RecordStoreError::Kind::unreadable);
    }

    void unreadableBoxCanBeDeletedAndOpenedEmpty()
    {
        auto store = makeStore(_folder);
        QDir().mkpath(_folder);
        writeFile(store->dataFilePath("servers"), "garbage");
        QVERIFY(!store->openBox<SampleRecord>("servers").ok());
        // The delete must work on a box that cannot be read. After it the same store opens the
        // name as a new, empty box.
        QVERIFY(store->deleteBoxFromDisk("servers"));
        BoxOpening<SampleRecord> opening = store->openBox<SampleRecord>("servers");
        QVERIFY(opening.ok());
        QVERIFY(opening.box->isEmpty());
    }

    void recordOfAnotherTypeIdIsUnreadable()
    {
        {
            auto store = makeStore(_folder);
            store->openBox<OtherRecord>("mixed").box->put(0, OtherRecord{5});
        }
        auto store = makeStore(_folder);
        // The file holds type id 8, which this store knows, but as the id of OtherRecord. The box
        // therefore counts as unreadable, and noAdapter is kept for a type that was never
        // registered, as in the store below.
        QCOMPARE(store->openBox<SampleRecord>("mixed").error.kind, RecordStoreError::Kind::unreadable);
        RecordStore withoutAdapters(_folder);
        QCOMPARE(withoutAdapters.openBox<OtherRecord>("mixed").error.kind, RecordStoreError::Kind::noAdapter);
    }

    void adaptersAreRegisteredOncePerTypeId()
    {
        RecordStore store(_folder);
        QVERIFY(store.registerAdapter<SampleRecord>(std::make_shared<SampleAdapter>(1)));
        // Refused because id 1 is taken. The next one is refused because SampleRecord already has
        // an adapter, and its id 2 must stay unregistered.
        QVERIFY(!store.registerAdapter<OtherRecord>(std::make_shared<OtherAdapter>(1)));
        QVERIFY(!store.registerAdapter<SampleRecord>(std::make_shared<SampleAdapter>(2)));
        QVERIFY(store.isAdapterRegistered(1));
        QVERIFY(!store.isAdapterRegistered(2));
        QVERIFY(SampleAdapter(1) == SampleAdapter(1));
        QVERIFY(!(SampleAdapter(1) == SampleAdapter(2)));
        QCOMPARE(qHash(SampleAdapter(1)), qHash(1));
    }

    void openBoxIsSharedAndLockedAgainstOthers()
    {
        auto store = makeStore(_folder);
        auto first = store->openBox<SampleRecord>("servers").box;
        // Opening again within one store gives the same box and does not trip over the store's own
        // lock. The record type is fixed by the first opening, so another type is refused.
        QCOMPARE(store->openBox<SampleRecord>("servers").box, first);
        QCOMPARE(store->openBox<OtherRecord>("servers").error.kind, RecordStoreError::Kind::wrongType);

        auto second = makeStore(_folder);
        // Both stores live in this process, so the lock must also keep apart two holders with the
        // same process number.
        QCOMPARE(second->openBox<SampleRecord>("servers").error.kind, RecordStoreError::Kind::locked);
        QVERIFY(!second->deleteBoxFromDisk("servers"));
        store->closeBox("servers");
        // Closing counts for everyone who shares the box: first still points to it, but its put is
        // refused. Otherwise it could write to a file that the second store is about to open.
        QVERIFY(!first->put(0, sampleRecord(0)));
        QVERIFY(second->openBox<SampleRecord>("servers").ok());
    }

    // The store's folder is the user's: the lock is taken, and removed, on the folder held
    // when the box opened, so a folder swapped for a link meanwhile, or one that is a link
    // already, never has a lock file made or removed through it.
    void theLockNeverActsThroughALink_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("the folder swapped while the box is open") << "open";
        QTest::newRow("the folder a link at the delete") << "delete";
        QTest::newRow("the folder a link at the opening") << "opening";
        QTest::newRow("a link at the lock's name") << "name";
    }
    void theLockNeverActsThroughALink()
    {
        QFETCH(QString, when);
        const QString outside = _dir->path() + "/another program's";
        QVERIFY(QDir().mkpath(outside));
        writeFile(outside + "/servers.lock", "4242\n");
        writeFile(outside + "/servers.box", "another program's");
        // Moves the real folder aside and puts a link to the other folder in its place. From then
        // on the path in _folder leads to files that are not the store's.
        const auto swapFolder = [&] {
            QVERIFY(QDir().rename(_folder, _folder + ".kept"));
            QVERIFY(QFile::link(outside, _folder));
        };
        auto store = makeStore(_folder);
        if (when == "open") {
            QVERIFY(store->openBox<SampleRecord>("servers").ok());
            swapFolder();
            // The lock file now lies in the folder renamed to .kept. Removing it by its old path
            // would delete the other program's servers.lock instead.
            store->closeBox("servers");
        } else if (when == "delete") {
            QVERIFY(QDir().mkpath(_folder));
            swapFolder();
            QVERIFY(!store->deleteBoxFromDisk("servers"));
        } else if (when == "opening") {
            QVERIFY(QDir().mkpath(_folder));
            swapFolder();
            QVERIFY(!store->openBox<SampleRecord>("servers").ok());
        } else {
            QVERIFY(QDir().mkpath(_folder));
            // Here the folder is real and only the lock's name is a link. That does not stop the
            // opening, but the file it points to must be neither rewritten nor removed.
            QVERIFY(QFile::link(outside + "/servers.lock", _folder + "/servers.lock"));
            QVERIFY(store->openBox<SampleRecord>("servers").ok());
            store->closeBox("servers");
            QVERIFY(store->deleteBoxFromDisk("servers"));
        }
        // Hidden and system entries are listed too, so a stray lock or temporary of whatever name
        // would show up here.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"servers.box", "servers.lock"}));
        QCOMPARE(readFile(outside + "/servers.lock"), QByteArray("4242\n"));
        QCOMPARE(readFile(outside + "/servers.box"), QByteArray("another program's"));
    }

    // A lock whose process has ended is stale and taken again: the system lets a lock go
    // with its process, whatever the file says.
    void aLockLeftByAnEndedProcessIsTakenAgain()
    {
        QVERIFY(QDir().mkpath(_folder));
        writeFile(_folder + "/servers.lock", "4242\nQuorvia\nhost\n");
        auto store = makeStore(_folder);
        QVERIFY(store->openBox<SampleRecord>("servers").ok());
        // The whole content must match: the old number and the two lines after it are gone, not
        // just overwritten at the start.
        QCOMPARE(readFile(_folder + "/servers.lock"), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        store->closeBox("servers");
        QVERIFY(!QFile::exists(_folder + "/servers.lock"));
    }

    // A write killed before its rename leaves its temporary beside the box; the next opening
    // removes it, and only the box's own.
    void temporariesOfKilledWritesAreRemovedAtTheNextOpening()
    {
        QVERIFY(QDir().mkpath(_folder));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_BOX_FOLDER", _folder);
        int leftoversSeen = 0, killsInsideWrites = 0;
        for (int round = 0; round < 5; ++round) {
            const KilledWriter::Outcome outcome =
                KilledWriter::runAndKill("RecordBoxWriterChild", environment, _folder, {"servers.box.??????"});
            QVERIFY(outcome.writesReported >= 1);
            killsInsideWrites += outcome.killedMidWrite ? 1 : 0;
            const QStringList files = QDir(_folder).entryList(QDir::Files);
            // Counted before the store below opens the box, because that opening removes them.
            leftoversSeen += int(files.filter(QRegularExpression("^servers\\.box\\.[A-Za-z0-9]{6}$")).size());
            auto store = makeStore(_folder);
            BoxOpening<SampleRecord> opening = store->openBox<SampleRecord>("servers");
            QVERIFY2(opening.ok(), qPrintable(opening.error.message));
            // An interrupted replaceAll must leave one whole set, 1500 records or 1000. As at
            // least one write was reported before the kill, an empty box would be wrong too.
            QVERIFY(opening.box->keys().size() == 1500 || opening.box->keys().size() == 1000);
            // This pattern is wider than the six-character one above, so a temporary with an
            // ending of another form is noticed as well.
            QVERIFY2(QDir(_folder).entryList({"servers.box.*"}, QDir::Files).isEmpty(),
                     qPrintable(QDir(_folder).entryList(QDir::Files).join(", ")));
        }
        // Where the system names a temporary only at its rename (O_TMPFILE on Linux) a killed
        // write leaves none; on Windows it stays until this removal.
        qInfo("5 kills, %d inside a write, %d temporaries left behind", killsInsideWrites, leftoversSeen);
        // If no kill had landed inside a write, the rounds above would say nothing about
        // interrupted ones.
        QVERIFY(killsInsideWrites >= 1);

        // A planted one goes too, and a link with such a name goes without its target.
        const QString outside = _dir->path() + "/outside.txt";
        writeFile(outside, "keep");
        writeFile(_folder + "/servers.box.AbC123", "torn");
        QVERIFY(QFile::link(outside, _folder + "/servers.box.LnK456"));
        writeFile(_folder + "/other.box.AbC123", "not this box's");
        auto store = makeStore(_folder);
        QVERIFY(store->openBox<SampleRecord>("servers").ok());
        QVERIFY(!QFile::exists(_folder + "/servers.box.AbC123"));
        // isSymLink looks at the link itself, while QFile::exists would follow it and answer for
        // its target.
        QVERIFY(!QFileInfo(_folder + "/servers.box.LnK456").isSymLink());
        QCOMPARE(readFile(outside), QByteArray("keep"));
        QVERIFY(QFile::exists(_folder + "/other.box.AbC123"));
    }

    void boxNamesCannotLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../servers";
        QTest::newRow("absolute") << "/tmp/servers";
        QTest::newRow("empty") << "";
        // On a file system that ignores case, Servers and servers would be the same file.
        QTest::newRow("upper case") << "Servers";
    }
    void boxNamesCannotLeaveTheFolder()
    {
        QFETCH(QString, name);
        QCOMPARE(makeStore(_folder)->openBox<SampleRecord>(name).error.kind, RecordStoreError::Kind::invalidName);
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    // Lies below _dir, so it disappears with its content when init replaces that folder for the
    // next test.
    QString _folder;
    std::unique_ptr<ConsoleCapture> _console;
};

// The writer is registered beside the tests because it is started by its class name. It does not
// end by itself once its box is open.
QV_REGISTER_TEST(RecordBoxWriterChild)
QV_REGISTER_TEST(RecordStoreTest)
#include "RecordStoreTest.moc"
