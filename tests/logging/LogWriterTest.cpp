#include "base/Console.h"
#include "base/ExitCleanupHook.h"
#include "base/SafeFolder.h"
#include "logging/LogWriter.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class LogWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _log = _dir->path() + "/vpn_log.txt";
    }

    void cleanup()
    {
        // A refusal a case caused is told in the next log written: here, not in a later case's.
        runTask(LogWriter::append(_dir->path() + "/told.txt", QString()));
        SafeFolder::setProfileFolder(QString());
        ExitCleanupHook::disconnect();
    }

    void unawaitedAppendsLandWholeInCallOrder()
    {
        const QString first = QString(200000, 'a') + '\n';
        const QString second = "second ✓ line\n";
        const QString third = QString(100000, 'c') + '\n';
        LogWriter::append(_log, first);
        LogWriter::append(_log, second);
        LogWriter::append(_log, third);
        QCOMPARE(readFile(_log), QByteArray()); // nothing is written inside the call
        QTRY_COMPARE(readFile(_log), (first + second + third).toUtf8());
    }

    void aFlushWritesEverythingQueuedAtOnce()
    {
        const QString other = _dir->path() + "/debug_log.txt";
        LogWriter::append(_log, "one\n");
        LogWriter::append(other, "two\n");
        LogWriter::append(_log, "three\n");
        QVERIFY(LogWriter::flush(1000ms));
        QCOMPARE(readFile(_log), QByteArray("one\nthree\n"));
        QCOMPARE(readFile(other), QByteArray("two\n"));
    }

    void aFlushPastItsBoundLeavesTheRestQueued()
    {
        LogWriter::append(_log, "later\n");
        QVERIFY(!LogWriter::flush(0ms));
        QCOMPARE(readFile(_log), QByteArray());
        QTRY_COMPARE(readFile(_log), QByteArray("later\n"));
    }

    // An exit through the hook may leave the process before the event loop turns again: what
    // the clean-up logged last is on disk when run() comes back.
    void linesLoggedByTheExitCleanUpAreWrittenByTheTimeItReturns()
    {
        ExitCleanupHook::connect([log = _log]() -> QCoro::Task<void> {
            LogWriter::append(log, "engines stopped\n");
            co_return;
        });
        QByteArray atExit;
        runTask([](QString log, QByteArray& seen) -> QCoro::Task<void> {
            co_await ExitCleanupHook::run(1000ms);
            seen = readFile(log);
        }(_log, atExit));
        QCOMPARE(atExit, QByteArray("engines stopped\n"));
    }

    void missingFolderChainIsCreated()
    {
        const QString nested = _dir->path() + "/a/b/c/debug_log.txt";
        runTask(LogWriter::append(nested, "line\n"));
        QCOMPARE(readFile(nested), QByteArray("line\n"));
    }

    void handleStaysOpenUntilReleased()
    {
        runTask(LogWriter::append(_log, "one\n"));
        QVERIFY(QFile::remove(_log));
        runTask(LogWriter::append(_log, "to the removed file\n"));
        QVERIFY(!QFile::exists(_log)); // written through the handle still open

        runTask(LogWriter::release(_log));
        runTask(LogWriter::append(_log, "fresh\n"));
        QCOMPARE(readFile(_log), QByteArray("fresh\n"));
    }

    void releaseWaitsForEarlierAppends()
    {
        LogWriter::append(_log, "queued\n");
        runTask(LogWriter::release(_log));
        QCOMPARE(readFile(_log), QByteArray("queued\n"));
        QVERIFY(QFile::rename(_log, _log + ".1"));
        runTask(LogWriter::release(_log)); // nothing open: nothing to do
        runTask(LogWriter::append(_log, "new\n"));
        QCOMPARE(readFile(_log), QByteArray("new\n"));
        QCOMPARE(readFile(_log + ".1"), QByteArray("queued\n"));
    }

    void failedWriteLosesOnlyItsTextAndTheNextAppendReopens()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = 0; // every write fails: the file may not grow
        setrlimit(RLIMIT_FSIZE, &limit);
        runTask(LogWriter::append(_log, "lost\n"));
        setrlimit(RLIMIT_FSIZE, &previous); // the cause has gone
        runTask(LogWriter::append(_log, "kept\n"));
        QCOMPARE(readFile(_log), QByteArray("kept\n"));
    }

    void partlyWrittenTextLeavesNoFragment()
    {
        runTask(LogWriter::append(_log, "before\n"));
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = 20; // the file may grow by a few bytes only
        setrlimit(RLIMIT_FSIZE, &limit);
        runTask(LogWriter::append(_log, QString(100, 'x') + '\n'));
        setrlimit(RLIMIT_FSIZE, &previous);
        runTask(LogWriter::append(_log, "after\n"));
        QCOMPARE(readFile(_log), QByteArray("before\nafter\n"));
    }

    // A log's name is the client's own: a folder, a FIFO or a device that took it is moved
    // aside (a FIFO never opened for long enough to wait on), the move is said once, and the
    // log goes on in a fresh file.
    void anotherKindAtTheLogsPlaceIsMovedAsideAndSaid_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a FIFO") << "fifo";
    }
    void anotherKindAtTheLogsPlaceIsMovedAsideAndSaid()
    {
        QFETCH(QString, planted);
        if (planted == "folder")
            QVERIFY(QDir().mkpath(_log + "/inside"));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(_log).constData(), 0600), 0);
        QStringList console;
        const int sink = Console::addSink([&console](const QString& line) { console << line; });
        runTask(LogWriter::append(_log, "a line\n"));
        runTask(LogWriter::append(_log, "another\n"));
        Console::removeSink(sink);

        QCOMPARE(console.size(), 1);
        QVERIFY2(console.first().startsWith("[LogWriter] Moved aside " + _log + " (not a plain file)"),
                 qPrintable(console.first()));
        QVERIFY(readFile(_log).endsWith("a line\nanother\n"));
        QCOMPARE(QDir(_dir->path()).entryList({"*.leftover"}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 1);
    }

    // The logs lie in the user's folders: a link at a log's place is never appended through.
    void aLinkAtTheLogsPlaceIsNeverFollowed()
    {
        const QString elsewhere = _dir->path() + "/hosts";
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write("127.0.0.1 localhost\n") > 0);
        target.close();
        QVERIFY(QFile::link(elsewhere, _log));
        runTask(LogWriter::append(_log, "a line\n"));
        QCOMPARE(readFile(elsewhere), QByteArray("127.0.0.1 localhost\n"));
    }

    // A link planted at the application-support folder while the client was down, or at any
    // level between the profile folder and a log, never carries a line elsewhere.
    void aLinkAboveTheLogIsNeverAppendedThrough_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("the client's folder") << "AppData/Roaming/Quorvia";
        QTest::newRow("Roaming") << "AppData/Roaming";
        QTest::newRow("the documents folder") << "Documents";
    }
    void aLinkAboveTheLogIsNeverAppendedThrough()
    {
        QFETCH(QString, level);
        const QString profile = _dir->path() + "/profile";
        SafeFolder::setProfileFolder(profile);
        QVERIFY(QDir().mkpath(QFileInfo(profile + '/' + level).absolutePath()));
        const QString elsewhere = _dir->path() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere + "/Roaming/Quorvia"));
        QVERIFY(QDir().mkpath(elsewhere + "/Quorvia"));
        QVERIFY(QFile::link(elsewhere, profile + '/' + level));
        const QString log = profile + '/' + level + "/debug_log.txt";

        runTask(LogWriter::append(log, "a line\n"));
        runTask(LogWriter::append(profile + "/AppData/Roaming/Quorvia/Quorvia/vpn_log.txt", "another\n"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        for (const QString& folder : {elsewhere + "/Roaming/Quorvia", elsewhere + "/Quorvia"})
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(QFileInfo(profile + '/' + level).isSymLink());
    }

    // A second name of another file at a log's place would have the lines appended to it.
    void aSecondNameAtTheLogsPlaceIsRefused()
    {
        const QString other = _dir->path() + "/other.txt";
        QFile target(other);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write("another program's\n") > 0);
        target.close();
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(_log).constData()), 0);
        runTask(LogWriter::append(_log, "a line\n"));
        QCOMPARE(readFile(other), QByteArray("another program's\n"));
    }

    void aRefusalIsSaidOnceOnTheConsoleAndInTheNextLogWritten()
    {
        QStringList console;
        const int sink = Console::addSink([&console](const QString& line) { console << line; });
        const QString elsewhere = _dir->path() + "/hosts";
        QVERIFY(QFile::link(elsewhere, _log));
        runTask(LogWriter::append(_log, "one\n"));
        runTask(LogWriter::append(_log, "two\n"));
        Console::removeSink(sink);
        const QString said = "[LogWriter] Refusing to write " + _log + ": " + _log + " is a link";
        QCOMPARE(console, QStringList{said});

        const QString other = _dir->path() + "/debug_log.txt";
        runTask(LogWriter::append(other, "next\n"));
        runTask(LogWriter::append(other, "after\n"));
        QCOMPARE(readFile(other), (said + "\nnext\nafter\n").toUtf8());
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _log;
};

QV_REGISTER_TEST(LogWriterTest)
#include "LogWriterTest.moc"
