/*
 * Plants preference files below a test platform's root, runs the repair on them and checks what is
 * left on disk, what the start-up log says and whether the preference store then loads. The tests
 * run a repair coroutine to its end through runTask() before they look at the result. They share
 * the log file, the platform root and the store singleton, so cleanup() has to wipe the files
 * between tests: a log line found by a test must come from that test.
 */
#include "app/PreferenceFileRepair.h"

#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "storage/PreferenceStore.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Qt Test runs the private slots as tests, cleanup() after each of them, and calls a slot ending
// in _data first to fill the rows of its namesake.
class PreferenceFileRepairTest : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase() has run; appData() dereferences it without a check.
    std::unique_ptr<TestPlatform> _platform;
    QString appData() const { return _platform->root() + "/AppData/Roaming"; }

    static QString logText()
    {
        // Lines are queued, so the file may lag behind the code under test; the flush gives them
        // up to two seconds to land. A log that cannot be opened reads as empty text.
        LogWriter::flush(Millis(2000));
        QFile file(StartupLog::_file());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QDir::setCurrent(_platform->root()); // the start-up log goes there
    }

    void cleanup()
    {
        QDir(appData()).removeRecursively();
        LogWriter::flush(Millis(2000)); // queued lines of the last test land before the file goes
        // Released before the removal: a writer still holding the old file open would go on
        // writing to it, and the next test would find no lines.
        LogWriter::release(StartupLog::_file());
        QFile::remove(StartupLog::_file());
    }

    void candidatesInOrderEachOnce()
    {
        const QStringList files = PreferenceFileRepair::candidateFiles("/roaming");
        // Comparing the whole list catches a changed order, a duplicate and an extra candidate
        // alike.
        QCOMPARE(files, (QStringList{"/roaming/Quorvia/Quorvia/preferences.json", "/roaming/Quorvia/preferences.json"}));
    }

    void eachFileIsKeptOrRemoved_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("line");
        QTest::newRow("valid") << QByteArray("{\"darkMode\": true}") << false << true << "File is valid JSON, keeping it.";
        QTest::newRow("cut short") << QByteArray("{\"darkMode\": tr") << false << false << "Deleted corrupted file.";
        QTest::newRow("empty") << QByteArray() << false << false << "Deleted corrupted file.";
        // The bytes ff and fe cannot occur in UTF-8, while the JSON around them is well formed, so
        // the encoding alone decides this row.
        QTest::newRow("not UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}") << false << false << "Deleted corrupted file.";
        // Valid JSON that the store refuses: kept, it would leave every later start without
        // preferences.
        QTest::newRow("list at the top") << QByteArray("[]") << false << false << "Deleted corrupted file.";
        QTest::newRow("null at the top") << QByteArray("null") << false << false << "Deleted corrupted file.";
        QTest::newRow("text at the top") << QByteArray("\"x\"") << false << false << "Deleted corrupted file.";
        // 600 lists inside one object make 601 levels and are refused; the next row's 400 make 401
        // and are kept. The limit lies between the two.
        QTest::newRow("nested past the parse limit")
            << "{\"a\":" + QByteArray(600, '[') + QByteArray(600, ']') + "}" << false << false << "Deleted corrupted file.";
        QTest::newRow("nested within the limit")
            << "{\"a\":" + QByteArray(400, '[') + QByteArray(400, ']') + "}" << false << true << "File is valid JSON, keeping it.";
        // A folder stands at the file's name, so the content column goes unused. The expected line
        // is just the start of the message, which is enough for contains().
        QTest::newRow("cannot be read") << QByteArray() << true << true << "Failed to delete: ";
    }

    void eachFileIsKeptOrRemoved()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asFolder);
        QFETCH(bool, kept);
        QFETCH(QString, line);
        const QString path = appData() + "/Quorvia/preferences.json";
        if (asFolder) {
            // The inner folder keeps the outer one from being empty, so even a call that removes
            // empty folders would fail on it.
            QVERIFY(QDir().mkpath(path + "/inside"));
        } else {
            QVERIFY(QDir().mkpath(appData() + "/Quorvia"));
            // Closed at the end of this block, which puts the bytes on disk before the repair
            // reads them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        runTask(PreferenceFileRepair::cleanCorruptedPreferenceFiles(appData()));
        QCOMPARE(QFileInfo::exists(path), kept);
        QVERIFY2(logText().contains(line), qPrintable(logText()));
    }

    void theStoreStartsEmptyAfterARepair()
    {
        const QString path = PreferenceStore::instance().filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The closing brace is left out, as in a write that was cut short.
        file.write("{\"languageCode\": \"zh\"");
        file.close();
        runTask(PreferenceFileRepair::initPreferencesWithRecovery(appData()));
        QVERIFY(!PreferenceStore::instance().loadFailed());
        QVERIFY(PreferenceStore::instance().keys().isEmpty());
    }

    // What the repair keeps the store reads, and what the store refuses the repair removes.
    void theRepairAndTheStoreJudgeAlike_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("object") << QByteArray("{\"languageCode\": \"zh\"}");
        QTest::newRow("list") << QByteArray("[{\"languageCode\": \"zh\"}]");
        QTest::newRow("number") << QByteArray("3");
        // 513 lists in an object make 514 levels, nearer to the accepted 401 than the other
        // table's 601, so two differing limits would show up sooner.
        QTest::newRow("deep") << "{\"a\":" + QByteArray(513, '[') + QByteArray(513, ']') + "}";
    }
    void theRepairAndTheStoreJudgeAlike()
    {
        QFETCH(QByteArray, content);
        const QString path = PreferenceStore::instance().filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        runTask(PreferenceFileRepair::initPreferencesWithRecovery(appData()));
        // A file that the repair kept but the store refuses would make the load fail here; a
        // removed file leaves the store to start empty.
        QVERIFY2(!PreferenceStore::instance().loadFailed(), qPrintable(logText()));
    }

    void withoutAppDataNothingIsChecked()
    {
        runTask(PreferenceFileRepair::cleanCorruptedPreferenceFiles(std::nullopt));
        // Depends on cleanup() having deleted the log: the line from an earlier test would fail
        // this check.
        QVERIFY(!logText().contains("Checking Quorvia preference files..."));
    }
};

QV_REGISTER_TEST(PreferenceFileRepairTest)
#include "PreferenceFileRepairTest.moc"
