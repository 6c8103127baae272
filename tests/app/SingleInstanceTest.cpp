#include "app/SingleInstance.h"

#include "base/SafeFolder.h"
#include "platform/InstanceLock.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _working;
    QTemporaryDir _lockFolder;

private slots:
    void initTestCase()
    {
        QDir::setCurrent(_working.path()); // the start-up log goes there
    }

    void aLockFileThatCannotBeOpenedLetsTheStartGoOn()
    {
        QVERIFY(runTask(SingleInstance::ensure(QStringLiteral("/proc/quorvia-no-such-folder"), 1)));
        QVERIFY(!SingleInstance::isHeld());
    }

    // The lock's folder is the user's: a link or a second name of another file standing at the
    // lock's place is refused, never emptied; the start goes on without the lock.
    void anotherFilesNameIsNeverEmptied_data()
    {
        QTest::addColumn<bool>("symbolic");
        QTest::newRow("a symbolic link") << true;
        QTest::newRow("a hard link") << false;
    }
    void anotherFilesNameIsNeverEmptied()
    {
        QFETCH(bool, symbolic);
        QTemporaryDir folder;
        const QString precious = folder.filePath("precious.txt");
        QFile file(precious);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("another program's") == 17);
        file.close();
        const QString path = folder.filePath(SingleInstance::lockFileName);
        QVERIFY(symbolic ? QFile::link(precious, path)
                         : ::link(QFile::encodeName(precious).constData(), QFile::encodeName(path).constData()) == 0);
        InstanceLock lock;
        QString error;
        QCOMPARE(lock.acquire(path, 4242, &error), InstanceLock::Outcome::cannotOpen);
        QVERIFY(!lock.isHeld());
        QCOMPARE(QFileInfo(precious).size(), qint64(17));
    }

    // A link planted at the lock's folder, below the profile folder, while the client was down:
    // no lock file is made through it; the start goes on without the lock.
    void aLinkAtTheLocksFolderIsNeverWalkedThrough()
    {
        QTemporaryDir profile;
        const QString elsewhere = profile.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere) && QDir().mkpath(profile.filePath("AppData/Roaming")));
        QVERIFY(QFile::link(elsewhere, profile.filePath("AppData/Roaming/Quorvia")));
        SafeFolder::setProfileFolder(profile.path());
        InstanceLock lock;
        QString error;
        const InstanceLock::Outcome outcome =
            lock.acquire(profile.filePath("AppData/Roaming/Quorvia/") + SingleInstance::lockFileName, 4242, &error);
        SafeFolder::setProfileFolder(QString());
        QCOMPARE(outcome, InstanceLock::Outcome::cannotOpen);
        QVERIFY2(error.contains("it is a link"), qPrintable(error));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void aLockFreedDuringTheRetriesIsTaken()
    {
        // The instance that restarts itself elevated still holds the lock for a moment.
        InstanceLock ending;
        const QString path = _lockFolder.filePath(SingleInstance::lockFileName);
        QCOMPARE(ending.acquire(path, 999999), InstanceLock::Outcome::acquired);
        SingleInstance::Timings timings;
        timings.attempts = 50;
        timings.retryPause = Millis(20);
        QCoro::Task<bool> ensuring = SingleInstance::ensure(_lockFolder.path(), QCoreApplication::applicationPid(), timings);
        QVERIFY(!SingleInstance::isHeld()); // the first attempt met the held lock
        ending.release();
        QVERIFY(runTask(std::move(ensuring)));
        QVERIFY(SingleInstance::isHeld());
    }

    void aSecondProcessExitsWithZeroAndTouchesNothing()
    {
        const qint64 ownId = QCoreApplication::applicationPid();
        QVERIFY(runTask(SingleInstance::ensure(_lockFolder.path(), ownId)));
        QVERIFY(SingleInstance::isHeld());

        QProcess second;
        second.setProgram(QStringLiteral(QUORVIA_TEST_CLIENT));
        second.setArguments({_lockFolder.path()});
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        QSignalSpy finished(&second, &QProcess::finished);
        second.start();
        QVERIFY(finished.wait(TestBounds::allowMs(5000)));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString output = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY2(output.startsWith("commands: 0\n"), qPrintable(output));
        QVERIFY(output.contains("] Another instance is running (lock file locked)\n"));
        QVERIFY(output.contains("] Another instance is already running. Exiting.\n"));

        // The holder's id is still in the file: the second process never emptied it.
        QFile lock(_lockFolder.filePath(SingleInstance::lockFileName));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll(), QByteArray::number(ownId) + '\n');
    }

};

QV_REGISTER_TEST(SingleInstanceTest)
#include "SingleInstanceTest.moc"
