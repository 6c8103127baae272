#include "storage/records/RecordBoxLock.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <optional>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
constexpr qint64 raceMs = 2000;
constexpr int raceRounds = 20000;
const QString lockName = QStringLiteral("servers.lock");

struct RaceCount
{
    int acquired = 0;
    int overlaps = 0; // times a second holder found the lock already held
    int refusedOtherwise = 0; // attempts refused for anything but the lock being in use
    QString otherwise;        // the first such refusal
};

// Takes and gives up the lock of folder for raceMs or raceRounds, whichever ends first. Each
// holder makes the marker file with an exclusive create while it holds the lock and removes it
// before letting go: a marker that stands already is a second holder at the same time, in this
// process or another.
RaceCount raceForTheLock(const QString& folder, const QString& marker)
{
    RaceCount count;
    QElapsedTimer racing;
    racing.start();
    for (int round = 0; round < raceRounds && !racing.hasExpired(raceMs); ++round) {
        RecordBoxLock::Attempt attempt = RecordBoxLock::acquire(folder, lockName, QCoreApplication::applicationPid());
        if (!attempt.lock) {
            if (attempt.outcome != RecordBoxLock::Outcome::locked || !attempt.error.contains("in use")) {
                if (count.refusedOtherwise++ == 0)
                    count.otherwise = attempt.error;
            }
            continue;
        }
        ++count.acquired;
        QFile held(marker);
        if (!held.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            ++count.overlaps;
        else
            QFile::remove(marker);
        attempt.lock->release();
    }
    return count;
}

QString markerIn(const QString& folder)
{
    return folder + "/holder";
}
} // namespace

// Run as a child by RecordBoxLockTest: races for the lock of the folder in QV_LOCK_FOLDER and
// prints what it counted.
class RecordBoxLockRacerChild : public QObject
{
    Q_OBJECT

private slots:
    void race()
    {
        const QString folder = qEnvironmentVariable("QV_LOCK_FOLDER");
        const RaceCount count = raceForTheLock(folder + "/store", markerIn(folder));
        std::printf("acquired %d overlaps %d refused otherwise %d: %s\n", count.acquired, count.overlaps, count.refusedOtherwise,
                    qPrintable(count.otherwise));
        std::fflush(stdout);
    }
};

// The lock of a record box has one holder at any moment, however many threads and processes
// race for it: a file locked after its holder removed the name is let go and the name taken
// again, and the name goes before the lock does.
class RecordBoxLockTest : public QObject
{
    Q_OBJECT

    static std::vector<RaceCount> raceInThreads(const QString& folder)
    {
        std::vector<RaceCount> counts(4);
        std::vector<std::thread> threads;
        for (RaceCount& count : counts)
            threads.emplace_back([&] { count = raceForTheLock(folder + "/store", markerIn(folder)); });
        for (std::thread& thread : threads)
            thread.join();
        return counts;
    }

    // What each of two racing processes counted; nothing when one did not answer.
    static std::optional<std::vector<RaceCount>> raceInProcesses(const QString& folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_LOCK_FOLDER", folder);
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int n = 0; n < 2; ++n) {
            auto racer = std::make_unique<QProcess>();
            racer->setProcessEnvironment(environment);
            racer->start(QCoreApplication::applicationFilePath(), {"RecordBoxLockRacerChild", "-silent"});
            if (!racer->waitForStarted())
                return std::nullopt;
            racers.push_back(std::move(racer));
        }
        const QRegularExpression counted("acquired (\\d+) overlaps (\\d+) refused otherwise (\\d+): ([^\n]*)");
        std::vector<RaceCount> counts;
        for (const auto& racer : racers) {
            if (!racer->waitForFinished(10 * raceMs))
                return std::nullopt;
            const QRegularExpressionMatch match = counted.match(QString::fromLatin1(racer->readAllStandardOutput()));
            if (!match.hasMatch())
                return std::nullopt;
            counts.push_back({match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4)});
        }
        return counts;
    }

private slots:
    void racingThreadsNeverHoldTheLockAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::vector<RaceCount> counts = raceInThreads(dir.path());
        int acquired = 0;
        for (const RaceCount& count : counts) {
            QCOMPARE(count.overlaps, 0);
            acquired += count.acquired;
        }
        QVERIFY(acquired > 0);
        QVERIFY(!QFile::exists(dir.path() + "/store/" + lockName));
    }

    void racingProcessesNeverHoldTheLockAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::optional<std::vector<RaceCount>> counts = raceInProcesses(dir.path());
        QVERIFY(counts);
        int acquired = 0;
        for (const RaceCount& count : *counts) {
            QCOMPARE(count.overlaps, 0);
            acquired += count.acquired;
        }
        QVERIFY(acquired > 0);
        QVERIFY(!QFile::exists(dir.path() + "/store/" + lockName));
    }

    // Whoever loses the race is told the lock is in use, never refused for the name the
    // holder has just let go (a file of no name left then), and takes the name again later.
    void aRacerIsRefusedOnlyAsInUse_data()
    {
        QTest::addColumn<bool>("processes");
        QTest::newRow("threads") << false;
        QTest::newRow("processes") << true;
    }
    void aRacerIsRefusedOnlyAsInUse()
    {
        QFETCH(bool, processes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<RaceCount> counts;
        if (processes) {
            const std::optional<std::vector<RaceCount>> raced = raceInProcesses(dir.path());
            QVERIFY(raced);
            counts = *raced;
        } else {
            counts = raceInThreads(dir.path());
        }
        for (const RaceCount& count : counts) {
            QVERIFY2(count.refusedOtherwise == 0, qPrintable(QString::number(count.refusedOtherwise) + ": " + count.otherwise));
            QVERIFY(count.acquired > 0);
        }
    }
};

QV_REGISTER_TEST(RecordBoxLockRacerChild)
QV_REGISTER_TEST(RecordBoxLockTest)
#include "RecordBoxLockTest.moc"
