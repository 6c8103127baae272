// The report's copy of a log: the last lines of a plain file, and a clear error, never a wait,
// when another kind of entry or a link stands at the log's name.
#include "services/diagnostics/LogTail.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class LogTailTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _folder;

    QString logPath() const { return _folder->filePath("vpn_log.txt"); }

    // The file is closed when the local QFile goes out of scope, so the bytes are on disk before a
    // test calls LogTail::read. A failed check returns from this helper only, not from the test
    // that called it.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
    }

    // Dropping the QTemporaryDir deletes the folder, so a link or FIFO left at the log's name
    // can't reach the next test.
    void cleanup() { _folder.reset(); }

    void keepsTheLastLines()
    {
        QByteArray bytes;
        for (int line = 0; line < LogTail::lineLimit + 20; ++line)
            bytes += "line " + QByteArray::number(line) + '\n';
        writeFile(logPath(), bytes);
        const QStringList lines = LogTail::read(logPath()).split('\n');
        QCOMPARE(lines.size(), LogTail::lineLimit);
        QCOMPARE(lines.first(), QStringLiteral("line 21"));
        QCOMPARE(lines.last(), QString());
    }

    void aLinkAtTheNameIsNotFollowed()
    {
        const QString outside = _folder->filePath("outside.txt");
        writeFile(outside, "secret\n");
        // The target is a readable plain file, so following the link would succeed; only a refusal
        // of the link itself throws.
        QVERIFY(QFile::link(outside, logPath()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LogTail::read(logPath()));
    }

    void aFifoAtTheNameFailsWithoutWaiting()
    {
        const QByteArray fifo = QFile::encodeName(logPath());
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<bool> done{false};
        QString error;
        // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on
        // its own thread while this one keeps time.
        std::thread reader([&] {
            try {
                LogTail::read(logPath());
            } catch (const std::exception& failure) {
                error = QString::fromUtf8(failure.what());
            }
            // Set after the catch, so it marks both a return and a throw, and error is already
            // written by then.
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        const qint64 bound = TestBounds::allowMs(2000);
        while (!done && clock.elapsed() < bound)
            std::this_thread::yield();
        // Taken before the release loop below, which ends only once done is true and would hide a
        // late finish.
        const bool endedInTime = done;
        // A reader stuck on the FIFO is let go by a writer, so the test itself never hangs.
        while (!done)
            if (const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
                ::close(writer);
        // Joined before the checks, because a failing QVERIFY2 returns at once and destroying a
        // joinable std::thread terminates the program.
        reader.join();
        QVERIFY2(endedInTime, "the read waited on the FIFO");
        QVERIFY2(!error.isEmpty(), "a FIFO was read as a log");
    }
};

QV_REGISTER_TEST(LogTailTest)
#include "LogTailTest.moc"
