/*
 * Tests a preference store that keeps typed values in one JSON file: reading back, protected
 * strings, damaged or blocked files, failed and killed writes, and leftover temporaries. Several
 * tests write through one store and check through a second on the same path, so that the answer
 * comes from the file and not from memory. A fresh temporary folder for each test keeps them
 * apart. The killed write needs a second process: the test starts its own executable with the name
 * of the writer class, passes the path in the environment and counts the lines the child prints
 * before killing it.
 */
#include "platform/posix/KeyFileDataProtector.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/FifoAct.h"
#include "support/ScopedUmask.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QString bigText(char letter)
{
    return QString(2 * 1024 * 1024, QChar(letter));
}

// Limits the size of every file this process writes while it lives, as a full disk would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored the write fails with an error instead, which the store can report. The signal
        // stays ignored after this object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_previous);
        rlimit limit = _previous;
        // Only the soft limit is lowered; the hard one stays as read, so the destructor can raise
        // the soft limit again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &_previous); }

private:
    rlimit _previous{};
};
} // namespace

// Run as a child by PreferenceStoreTest: rewrites the preference file named in
// QV_PREFERENCE_FILE with two large alternating values until it is killed.
class PreferenceStoreWriterChild : public QObject
{
    Q_OBJECT

private slots:
    void writeUntilKilled()
    {
        PreferenceStore store(qEnvironmentVariable("QV_PREFERENCE_FILE"));
        // Alternating the two means that no round sets the value the store already holds, and that
        // the parent can tell a whole value from a mix of old and new.
        const QString values[2] = {bigText('a'), bigText('b')};
        for (int round = 0;; ++round) {
            if (store.setString("blob", values[round % 2])) {
                std::printf("written\n");
                // Standard output is a pipe here and is buffered in blocks; without the flush the
                // parent would wait for lines that had long been printed.
                std::fflush(stdout);
            }
        }
    }
};

class PreferenceStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // Only the path is built. Neither the folders nor the file exist yet, so the first
        // successful set in a test also shows that the store makes the folders.
        _path = _dir->path() + "/AppData/Roaming/Quorvia/Quorvia/" + PreferenceStore::fileName();
    }

    void typedValuesReadBackInANewStore()
    {
        {
            PreferenceStore store(_path);
            QVERIFY(store.setBool("auto_connect", true));
            QVERIFY(store.setInt("free_time_granted_at", 1714555812345));
            // 0.1 has no exact binary form, so the file needs enough digits to give the same
            // double again.
            QVERIFY(store.setDouble("zuno_rate", 0.1));
            QVERIFY(store.setString("current_api_domain", "https://a.example"));
            QVERIFY(store.setStringList("recent", {"a", "b", "中文"}));
        }
        PreferenceStore store(_path);
        QVERIFY(!store.loadFailed());
        QCOMPARE(store.getBool("auto_connect"), std::optional<bool>(true));
        QCOMPARE(store.getInt("free_time_granted_at"), std::optional<qint64>(1714555812345));
        QCOMPARE(store.getDouble("zuno_rate"), std::optional<double>(0.1));
        QCOMPARE(store.getString("current_api_domain"), std::optional<QString>("https://a.example"));
        QCOMPARE(store.getStringList("recent"), std::optional<QStringList>({"a", "b", "中文"}));
        QCOMPARE(store.keys().size(), 5);
    }

    void fileIsReadableByItsOwnerOnly()
    {
        const ScopedUmask usualMask(022);
        writeFile(_path, "{}"); // as an earlier version left it, readable by all
        PreferenceStore store(_path);
        QVERIFY(store.setString("user_token", "t"));
        // Qt reports the current user's own access as ReadUser and WriteUser beside the owner's
        // bits. With those masked out only the owner's read and write may remain; a group, other
        // or execute bit fails the comparison.
        QCOMPARE(QFile::permissions(_path) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    }

    void integerAndRealStayApart()
    {
        {
            PreferenceStore store(_path);
            store.setInt("three", 3);
            // The real has to be written in a form that parses back as a real, such as 3.0 and not
            // 3, or the new store would find an integer here. The getters do not convert:
            // getDouble gives nothing for 3, and getInt nothing for 3.0.
            store.setDouble("three_point_zero", 3.0);
        }
        PreferenceStore store(_path);
        QCOMPARE(store.getInt("three"), std::optional<qint64>(3));
        QCOMPARE(store.getDouble("three"), std::nullopt);
        QCOMPARE(store.getDouble("three_point_zero"), std::optional<double>(3.0));
        QCOMPARE(store.getInt("three_point_zero"), std::nullopt);
    }

    void readingAnotherTypeGivesNothing()
    {
        PreferenceStore store(_path);
        store.setString("flag", "true");
        store.setStringList("list", {"1"});
        QVERIFY(store.contains("flag"));
        QVERIFY(!store.containsBool("flag"));
        QCOMPARE(store.getBool("flag"), std::nullopt);
        QCOMPARE(store.getInt("flag"), std::nullopt);
        QCOMPARE(store.getString("list"), std::nullopt);
        QVERIFY(store.containsStringList("list"));
        QCOMPARE(store.getString("missing"), std::nullopt);
        QVERIFY(!store.contains("missing"));
    }

    void removeAndOverwriteAreWritten()
    {
        {
            PreferenceStore store(_path);
            store.setString("user_token", "t");
            store.setInt("count", 1);
            store.setString("count", "now a text");
            QVERIFY(store.remove("user_token"));
            QVERIFY(store.remove("never_there"));
        }
        PreferenceStore store(_path);
        QVERIFY(!store.contains("user_token"));
        QCOMPARE(store.getInt("count"), std::nullopt);
        QCOMPARE(store.getString("count"), std::optional<QString>("now a text"));
    }

    void secretsAreStoredProtected()
    {
        auto protector = std::make_shared<KeyFileDataProtector>(_dir->path() + "/protection.key");
        {
            PreferenceStore store(_path, protector);
            QVERIFY(store.setProtectedString("user_token", "tok-123456"));
            QVERIFY(store.setString("legacy_token", "plain-old"));
            // The marker makes this text look protected, but the protector did not make what
            // follows it. Reading gives nothing rather than the raw text, while legacy_token,
            // which has no marker, comes back as it stands.
            QVERIFY(store.setString("foreign_token", DataProtector::marker() + "AAAA"));
        }
        QVERIFY(!readFile(_path).contains("tok-123456"));
        PreferenceStore store(_path, protector);
        QCOMPARE(store.getProtectedString("user_token"), std::optional<QString>("tok-123456"));
        QCOMPARE(store.getProtectedString("legacy_token"), std::optional<QString>("plain-old"));
        QCOMPARE(store.getProtectedString("foreign_token"), std::nullopt);
        QCOMPARE(store.getProtectedString("missing"), std::nullopt);

        ConsoleCapture console(false);
        // Given no protector, the store refuses the protected write instead of falling back to
        // plain text, and the refused value must show up neither in the file nor on the console.
        PreferenceStore unprotected(_path);
        QVERIFY(!unprotected.setProtectedString("user_token", "tok-999"));
        QVERIFY(!readFile(_path).contains("tok-999"));
        QVERIFY(!console.contains("tok-999"));
    }

    void nonFiniteRealIsRefused()
    {
        PreferenceStore store(_path);
        QVERIFY(!store.setDouble("x", std::numeric_limits<double>::infinity()));
        // A refused value does not even stay in memory, unlike one whose write to disk failed.
        QVERIFY(!store.contains("x"));
    }

    void unreadableFileGivesAnEmptyStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("torn") << QByteArray("{\"user_token\": \"abc\", \"cou");
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("invalid utf-8") << QByteArray("{\"k\": \"\xff\xfe\"}");
        // Read at every start: a crash here would be a crash at every start.
        QTest::newRow("value nested past the limit")
            << "{\"user_token\": \"abc\", \"a\": " + QByteArray(58000, '[') + QByteArray(58000, ']') + ", \"b\": 0}";
    }
    void unreadableFileGivesAnEmptyStore()
    {
        QFETCH(QByteArray, content);
        writeFile(_path, content);
        ConsoleCapture console(false);
        PreferenceStore store(_path);
        QVERIFY(store.loadFailed());
        QVERIFY(store.keys().isEmpty());
        QVERIFY(console.contains("[PreferenceStore]"));
        // The message may report the failure but not quote the file: two of the rows hold abc as
        // the token.
        QVERIFY(!console.contains("abc"));
    }

    // The preference file lies where the user can write: a FIFO at its name is read as an
    // unreadable file at once, never waited on. The load runs on another thread so that a
    // load stuck on the FIFO is let go by a writer and the test itself never hangs.
    void aFifoAtTheFileNeverBlocksTheLoad()
    {
        QVERIFY(QDir().mkpath(QFileInfo(_path).path()));
        const QByteArray fifo = QFile::encodeName(_path);
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        bool failed = false;
        // Opening a FIFO for reading in the ordinary way blocks until someone opens it for
        // writing. No writer comes within the allowed time, so only a load that does not wait ends
        // in time.
        const bool endedInTime = FifoAct::endsWithoutAWriter(
            [&] {
                ConsoleCapture console(false);
                failed = PreferenceStore(_path).loadFailed();
            },
            {fifo}, TestBounds::allowMs(1000));
        QVERIFY(endedInTime);
        QVERIFY(failed);
    }

    void missingFileIsNoError()
    {
        PreferenceStore store(_path);
        QVERIFY(!store.loadFailed());
        QVERIFY(store.keys().isEmpty());
    }

    void unknownKindsAreKeptWhenWritingBack()
    {
        writeFile(_path, "{\"nested\": {\"a\": 1}, \"numbers\": [1, 2]}");
        PreferenceStore store(_path);
        QCOMPARE(store.getStringList("numbers"), std::nullopt);
        // This one change rewrites the whole file, so the object and the list of numbers, which
        // the store was never asked to set, must be carried over from the load.
        store.setBool("b", false);
        const std::optional<Json> written = JsonUtil::parse(readFile(_path));
        QVERIFY(written);
        QCOMPARE((*written)["nested"]["a"].get<int>(), 1);
        QCOMPARE((*written)["numbers"].size(), size_t(2));
    }

    void failedWriteLeavesTheOldFileWhole()
    {
        PreferenceStore store(_path);
        QVERIFY(store.setString("user_token", "old"));
        const QByteArray before = readFile(_path);
        {
            ConsoleCapture console(false);
            // The blob alone needs 2 * 1024 * 1024 = 2,097,152 bytes and 4096 are allowed, so the
            // write breaks off partway. The limit ends with the block, before the store has to
            // write again.
            FileSizeLimit limit(4096);
            QVERIFY(!store.setString("blob", bigText('x')));
        }
        QCOMPARE(readFile(_path), before);
        QCOMPARE(PreferenceStore(_path).getString("user_token"), std::optional<QString>("old"));
        // The value stays for this run and is written with the next change.
        QCOMPARE(store.getString("blob"), std::optional<QString>(bigText('x')));
        QVERIFY(store.setBool("later", true));
        QVERIFY(PreferenceStore(_path).containsString("blob"));
    }

    // Only QSaveFile's own temporary names go: the file name, a dot, six letters or digits.
    void leftoversOfAKilledWriteAreRemovedAtTheNextLoad()
    {
        const QString folder = QFileInfo(_path).absolutePath();
        writeFile(_path, R"({"a": 1})");
        writeFile(folder + "/preferences.json.AbCdEf", "{\"a\": 2, \"b"); // torn off mid-write
        writeFile(folder + "/preferences.json.q1W2e3", "");
        const QString outside = _dir->path() + "/elsewhere.txt";
        writeFile(outside, "keep");
        QVERIFY(QFile::link(outside, folder + "/preferences.json.LnKabc"));
        // Near misses that must stay: another file's name, the preference file itself, and endings
        // of five, seven and three characters instead of six.
        QStringList kept{"other.json.AbCdEf", "preferences.json", "preferences.json.AbCdE", "preferences.json.AbCdEfg",
                         "preferences.json.old"};
        for (const QString& name : kept)
            if (!QFile::exists(folder + '/' + name))
                writeFile(folder + '/' + name, "x");
        // The ending fits the pattern with six letters, but this is a folder, and only files and
        // links are removed.
        QVERIFY(QDir().mkpath(folder + "/preferences.json.FolDer"));
        kept.append("preferences.json.FolDer");
        kept.sort();

        PreferenceStore store(_path);
        QCOMPARE(store.getInt("a"), std::optional<qint64>(1));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), kept);
        QCOMPARE(readFile(outside), QByteArray("keep"));

        // Nothing is removed through a folder that is a link: it may be anybody's.
        const QString linked = _dir->path() + "/linked";
        QVERIFY(QFile::link(folder, linked));
        writeFile(folder + "/preferences.json.ZyXwVu", "");
        PreferenceStore throughLink(linked + '/' + PreferenceStore::fileName());
        QVERIFY(QFile::exists(folder + "/preferences.json.ZyXwVu"));
    }

    void writerKilledMidWriteLeavesOldOrNewContent()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_PREFERENCE_FILE", _path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"PreferenceStoreWriterChild", "-silent"});
        QVERIFY(child.waitForStarted());
        int writes = 0;
        // One read can bring several lines, so the words are counted and not the reads. A child
        // that ends or stays silent for 20 seconds breaks the loop, and the check below then
        // fails.
        while (writes < 6 && child.waitForReadyRead(20000))
            writes += child.readAllStandardOutput().count("written");
        QVERIFY(writes >= 6);
        // On Unix this is SIGKILL, so the child can neither finish its write nor tidy up. The test
        // must hold wherever the kill lands, inside a write or between two.
        child.kill();
        QVERIFY(child.waitForFinished());

        // Building this store also removes a temporary the killed write may have left, so the file
        // list at the end must be taken after it.
        PreferenceStore store(_path);
        QVERIFY(!store.loadFailed());
        const std::optional<QString> blob = store.getString("blob");
        QVERIFY(blob == bigText('a') || blob == bigText('b'));
        QCOMPARE(QDir(QFileInfo(_path).absolutePath()).entryList(QDir::Files), QStringList{PreferenceStore::fileName()});
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _path;
};

QV_REGISTER_TEST(PreferenceStoreWriterChild)
QV_REGISTER_TEST(PreferenceStoreTest)
#include "PreferenceStoreTest.moc"
