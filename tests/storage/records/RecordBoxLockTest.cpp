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
        if (!attempt.lock)
            continue;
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
        std::printf("acquired %d overlaps %d\n", count.acquired, count.overlaps);
        std::fflush(stdout);
    }
};

// The lock of a record box has one holder at any moment, however many threads and processes
// race for it: a file locked after its holder removed the name is let go and the name taken
// again, and the name goes before the lock does.
class RecordBoxLockTest : public QObject
{
    Q_OBJECT

private slots:
    void racingThreadsNeverHoldTheLockAtOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<RaceCount> counts(4);
        std::vector<std::thread> threads;
        for (RaceCount& count : counts)
            threads.emplace_back([&] { count = raceForTheLock(dir.path() + "/store", markerIn(dir.path())); });
        for (std::thread& thread : threads)
            thread.join();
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QV_LOCK_FOLDER", dir.path());
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int n = 0; n < 2; ++n) {
            auto racer = std::make_unique<QProcess>();
            racer->setProcessEnvironment(environment);
            racer->start(QCoreApplication::applicationFilePath(), {"RecordBoxLockRacerChild", "-silent"});
            QVERIFY(racer->waitForStarted());
            racers.push_back(std::move(racer));
        }
        const QRegularExpression counted("acquired (\\d+) overlaps (\\d+)");
        int acquired = 0;
        for (const auto& racer : racers) {
            QVERIFY(racer->waitForFinished(10 * raceMs));
            const QRegularExpressionMatch match = counted.match(QString::fromLatin1(racer->readAllStandardOutput()));
            QVERIFY(match.hasMatch());
            QCOMPARE(match.captured(2).toInt(), 0);
            acquired += match.captured(1).toInt();
        }
        QVERIFY(acquired > 0);
        QVERIFY(!QFile::exists(dir.path() + "/store/" + lockName));
    }
};

QV_REGISTER_TEST(RecordBoxLockRacerChild)
QV_REGISTER_TEST(RecordBoxLockTest)
#include "RecordBoxLockTest.moc"
