/*
 * Checks the startup log's path, its line format and its two ways of writing. StartupLog::write()
 * queues a line that reaches the disk once the event loop turns, while writeCrashSync() has its
 * line on disk on return. Each test works in a temporary working folder with the clock fixed, and
 * cleanup() releases the log's handle before leaving that folder.
 */
#include "logging/StartupLog.h"
#include "logging/LogWriter.h"
#include "support/TestCoro.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class StartupLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _previousFolder = QDir::currentPath();
        // With no folder set the log path is the bare file name, so the working folder decides
        // where it lands.
        QVERIFY(QDir::setCurrent(_dir->path()));
        _clock.set(DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678));
        Clock::install(&_clock);
    }
    void cleanup()
    {
        // The handle is kept per path text: close it before the next test's folder.
        runTask(LogWriter::release(StartupLog::_file()));
        Clock::install(nullptr);
        QDir::setCurrent(_previousFolder);
    }

    void fileIsInTheFolderSetElseTheWorkingFolder()
    {
        QCOMPARE(StartupLog::_file(), QString("startup_log.txt"));
        // The test never creates this folder: the first write has to make the whole chain.
        const QString folder = _dir->filePath("AppData/Quorvia");
        StartupLog::setFolder(folder);
        QCOMPARE(StartupLog::_file(), folder + "/startup_log.txt");
        StartupLog::write("in the folder");
        QTRY_COMPARE(readFile(folder + "/startup_log.txt"), QByteArray("[2024-05-01T09:30:12.345678] in the folder\n"));
        QVERIFY(!QFile::exists("startup_log.txt"));
        // Released while _file() still names this path; after the reset below, cleanup() would
        // release only the bare file name and leave this handle open.
        runTask(LogWriter::release(StartupLog::_file()));
        // The folder outlives the test object's functions: left set, it would send the later
        // tests' lines away from their working folder.
        StartupLog::setFolder(QString());
    }

    void lineCarriesTheLocalTimeToTheMicrosecond_data()
    {
        QTest::addColumn<DateTime>("time");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("microseconds") << DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678) << "Starting"
                                      << "[2024-05-01T09:30:12.345678] Starting\n";
        // The fraction has three digits when the microseconds are zero, so 7 ms gives .007, and
        // six otherwise, so 345 ms and 678 µs give .345678.
        QTest::newRow("whole milliseconds") << DateTime::local(2024, 12, 31, 23, 59, 59, 7) << "x"
                                            << "[2024-12-31T23:59:59.007] x\n";
        // Line feeds inside a message are kept and only the first line gets a stamp.
        QTest::newRow("message with line feeds") << DateTime::local(2024, 5, 1) << "CRITICAL ERROR: boom\n#0 main"
                                                 << "[2024-05-01T00:00:00.000] CRITICAL ERROR: boom\n#0 main\n";
    }
    void lineCarriesTheLocalTimeToTheMicrosecond()
    {
        QFETCH(DateTime, time);
        QFETCH(QString, message);
        QFETCH(QString, line);
        _clock.set(time);
        QCOMPARE(StartupLog::_format(message), line);
    }

    void writeReturnsBeforeTheLineIsOnDisk()
    {
        StartupLog::write("queued");
        // The event loop has not turned since the call. readFile() gives empty bytes for a file
        // that does not exist yet, so this holds with or without one.
        QCOMPARE(readFile("startup_log.txt"), QByteArray());
        QTRY_COMPARE(readFile("startup_log.txt"), QByteArray("[2024-05-01T09:30:12.345678] queued\n"));
    }

    void crashLineIsOnDiskWhenTheCallReturnsAndStaysWhole()
    {
        StartupLog::write("one");
        StartupLog::write("two");
        StartupLog::writeCrashSync("CRITICAL ERROR: boom\n#0 main");
        const QByteArray crash = "[2024-05-01T09:30:12.345678] CRITICAL ERROR: boom\n#0 main\n";
        // The crash line comes first although it was written last: it does not wait for the two
        // queued lines, which follow in their own order once the loop turns.
        QCOMPARE(readFile("startup_log.txt"), crash);
        QTRY_COMPARE(readFile("startup_log.txt"),
                     crash + "[2024-05-01T09:30:12.345678] one\n[2024-05-01T09:30:12.345678] two\n");
    }

    void failedCrashLineIsReportedOnTheConsole()
    {
        // A folder under the log's name makes the write fail.
        QVERIFY(QDir().mkdir("startup_log.txt"));
        ConsoleCapture console(false);
        StartupLog::writeCrashSync("CRITICAL ERROR: boom");
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith("Failed to write crash line to startup_log.txt: "));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _previousFolder;
    ManualClock _clock;
};

QV_REGISTER_TEST(StartupLogTest)
#include "StartupLogTest.moc"
