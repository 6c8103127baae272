/*
 * Follows log lines from EngineLog to the console and to vpn_log.txt, and checks when that file is
 * moved to vpn_log.old.txt. Appends finish asynchronously, so a test drains the writer or polls
 * with QTRY_VERIFY before it reads the file. The clock stands still, which lets whole lines be
 * compared, timestamp included. The rotation tests first bring the line count to 499 and then swap
 * in a file of a chosen size, because the size matters at the 500th engine line.
 */
#include "base/Async.h"
#include "logging/LogWriter.h"
#include "services/engine/EngineLog.h"
#include "support/ConsoleCapture.h"
#include "support/EngineTestAssets.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

class EngineLogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // No test advances this clock, so 345 ms and 678 µs appear as .345678 in each expected line.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678));
    std::unique_ptr<EngineLog> _log;

    // Usable only after initTestCase() has installed the platform.
    QString logFile() const { return _platform->paths().documentsDir() + "/vpn_log.txt"; }
    QString oldLogFile() const { return _platform->paths().documentsDir() + "/vpn_log.old.txt"; }
    QByteArray logBytes() const { return EngineTestAssets::readFile(logFile()); }

    // Waits until every append queued so far has reached the file.
    void drainLog() { runTask(LogWriter::release(logFile())); }

    // The next engine line is the 500th, with a log file of the given size.
    void standAtLine499(qint64 fileSize)
    {
        // The appends are not awaited one by one; drainLog() waits for them together. Their text
        // is overwritten below, and only the count they leave behind is used.
        for (int line = 1; line <= 499; ++line)
            Async::fireAndForget(_log->appendEngineLine(QStringLiteral("line %1").arg(line)));
        // Without this wait a late append could land in the replacement file and spoil its exact
        // size.
        drainLog();
        QCOMPARE(_log->lineCount(), 499);
        // The filler contains no line feed, so any line feed counted later comes from a real log
        // line.
        EngineTestAssets::writeFile(logFile(), QByteArray(fileSize, 'x'));
    }

private slots:
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
    }

    void init()
    {
        // Lines still queued by the previous test must be written before the files are removed, or
        // they would create the log again.
        drainLog();
        QFile::remove(logFile());
        QFile::remove(oldLogFile());
        // A new EngineLog starts counting at zero, which standAtLine499() relies on.
        _log = std::make_unique<EngineLog>(std::make_shared<FixedPaths>(_platform->paths()));
    }

    void defaults()
    {
        QCOMPARE(EngineLog::rotationLineInterval, 500);
        // 5 * 1024 * 1024 bytes.
        QCOMPARE(EngineLog::rotationBytes, qint64(5242880));
    }

    void engineLineGoesToConsoleAndFile()
    {
        ConsoleCapture console(false);
        _log->engineLine("hello engine");
        drainLog();
        const QString line = "2024-05-01T09:30:12.345678: [V2RayService] hello engine";
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(QString::fromUtf8(logBytes()), line + "\n");
        QCOMPARE(_log->lineCount(), 1);
        QCOMPARE(*_log->logDirPath(), _platform->paths().documentsDir());
    }

    void withoutADocumentsFolderLinesStayOnTheConsole()
    {
        FixedPaths::Folders folders = FixedPaths::under(_platform->root());
        // With an empty documents folder there is no log directory, and the line must still reach
        // the console.
        folders.documents.clear();
        EngineLog log(std::make_shared<FixedPaths>(folders));
        ConsoleCapture console(false);
        log.engineLine("no documents yet");
        QCOMPARE(console.lines(), QStringList{"2024-05-01T09:30:12.345678: [V2RayService] no documents yet"});
        QVERIFY(!log.logDirPath());
        // Drained first, so that the missing file is not just an append that has yet to run.
        drainLog();
        QVERIFY(!QFileInfo::exists(logFile()));
    }

    void rotationHappensOneByteOverTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit itself is still allowed: 5242880 bytes stay in place, 5242881 are rotated.
        QTest::newRow("at the limit") << EngineLog::rotationBytes << false;
        QTest::newRow("one byte over") << EngineLog::rotationBytes + 1 << true;
    }

    void rotationHappensOneByteOverTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QByteArray line500 = "2024-05-01T09:30:12.345678: [V2RayService] line 500\n";
        // An older rotated file is already there, so the test shows whether it is replaced or left
        // alone.
        EngineTestAssets::writeFile(oldLogFile(), "older rotation");
        standAtLine499(size);
        // The size is looked at on every 500th line only, before that line is written.
        _log->engineLine("line 500");
        QTRY_VERIFY(logBytes().endsWith(line500));
        QCOMPARE(_log->lineCount(), 500);
        if (rotated) {
            // The old file has exactly the size of the full log, so the earlier rotation was
            // replaced and not appended to.
            QCOMPARE(QFileInfo(oldLogFile()).size(), size);
            QCOMPARE(logBytes(), line500);
        } else {
            QCOMPARE(EngineTestAssets::readFile(oldLogFile()), QByteArray("older rotation"));
            QCOMPARE(QFileInfo(logFile()).size(), size + line500.size());
        }

        // Line 501 never rotates, whatever the size.
        _log->engineLine("line 501");
        QTRY_VERIFY(logBytes().endsWith("line 501\n"));
        QVERIFY(QFileInfo::exists(oldLogFile()));
    }

    void linesLoggedDuringARotationStartTheNewFile()
    {
        standAtLine499(EngineLog::rotationBytes + 1);
        EngineLog::Log proxy = _log->writerFor("HttpToSocksProxy");
        ConsoleCapture console(false);
        _log->engineLine("line 500");
        _log->engineLine("line 501");
        proxy("proxy line");
        _log->engineLine("line 502");
        QTRY_VERIFY(logBytes().endsWith("line 502\n"));
        drainLog();
        // Exactly the filler's size: none of the four lines slipped into the file that was moved
        // away.
        QCOMPARE(QFileInfo(oldLogFile()).size(), EngineLog::rotationBytes + 1);
        const QString fresh = QString::fromUtf8(logBytes());
        QCOMPARE(fresh.count('\n'), 4);
        QVERIFY(fresh.startsWith("2024-05-01T09:30:12.345678: [V2RayService] line 500\n"));
        QVERIFY(fresh.contains("line 501\n"));
        QVERIFY(fresh.contains(": [HttpToSocksProxy] proxy line\n"));
        // A line after the rotation goes to the new file, and the unchanged old file shows that no
        // second rotation followed.
        _log->engineLine("line 503");
        QTRY_VERIFY(logBytes().endsWith("line 503\n"));
        QCOMPARE(QFileInfo(oldLogFile()).size(), EngineLog::rotationBytes + 1);
    }

    // Another class's lines share the file and its order but are not the engine's: they
    // neither count toward nor start a rotation.
    void anotherClassWritesUnderItsOwnTagWithoutCounting()
    {
        standAtLine499(EngineLog::rotationBytes + 1);
        ConsoleCapture console(false);
        const EngineLog::Log proxy = _log->writerFor("HttpToSocksProxy");
        proxy("Started on 127.0.0.1:10810");
        drainLog();
        const QString line = "2024-05-01T09:30:12.345678: [HttpToSocksProxy] Started on 127.0.0.1:10810";
        QCOMPARE(console.lines(), QStringList{line});
        QVERIFY(logBytes().endsWith((line + "\n").toUtf8()));
        QCOMPARE(_log->lineCount(), 499);
        QVERIFY(!QFileInfo::exists(oldLogFile()));

        // The next engine line is the real 500th and starts the rotation that the proxy line did
        // not.
        _log->engineLine("line 500");
        QTRY_VERIFY(QFileInfo::exists(oldLogFile()));
        QTRY_VERIFY(logBytes().endsWith("line 500\n"));
    }
};

QV_REGISTER_TEST(EngineLogTest)
#include "EngineLogTest.moc"
