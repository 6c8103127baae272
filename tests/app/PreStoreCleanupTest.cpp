/*
 * Checks the clean-up of leftover client processes against a simulated Windows host, so no real
 * process is listed or ended. One test runs the whole kill task and looks at which processes
 * survive; the two table-driven ones feed text and names straight to the functions that pick
 * duplicates and name security products. The platform is installed once and shared, and processes
 * added by a test are not removed afterwards.
 */
#include "app/PreStoreCleanup.h"

#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTest>

class PreStoreCleanupTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestPlatform> _platform;
    SimulatedWindows& host() { return _platform->host(); }
    static QString ownPath() { return "C:\\Program Files\\Quorvia\\Quorvia.exe"; }

    qint64 addClient(const QString& path, int session)
    {
        const qint64 pid = host().addProcess("Quorvia.exe");
        host().process(pid)->executablePath = path;
        host().process(pid)->session = session;
        return pid;
    }

    // The pid and path given here must match the process entered in initTestCase, or the task
    // would not find itself among the running ones.
    PreStoreCleanup::Context context() const
    {
        return {_platform->hostPointer(), std::nullopt, std::nullopt, SimulatedWindows::clientPid, ownPath()};
    }

    // Cuts both waits to 1 ms so that the test does not sit through the default ones.
    static PreStoreCleanup::Timings shortTimings()
    {
        PreStoreCleanup::Timings timings;
        timings.afterKills = Millis(1);
        timings.settle = Millis(1);
        return timings;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QDir::setCurrent(_platform->root()); // the start-up log goes there
        // Appended directly because addProcess hands out the pid itself, while this entry needs
        // the fixed clientPid.
        host().processes().append(SimProcess{"Quorvia.exe", SimulatedWindows::clientPid, ownPath()});
    }

    void endsOnlyCopiesOfThisExecutableInThisSession()
    {
        // Only this one shares both path and session with the client; each of the next two differs
        // in one of them and must survive.
        const qint64 duplicate = addClient(ownPath(), 1);
        const qint64 otherSession = addClient(ownPath(), 2);
        const qint64 otherProgram = addClient("C:\\Users\\me\\Downloads\\Quorvia.exe", 1);

        runTask(PreStoreCleanup::killDuplicateProcesses(context(), shortTimings()));

        QVERIFY(!host().process(duplicate));
        QVERIFY(host().process(otherSession));
        QVERIFY(host().process(otherProgram));
        QVERIFY(host().process(SimulatedWindows::clientPid));
        // A single kill command also shows that the survivors were never targeted, not merely that
        // a kill failed.
        QCOMPARE(host().countOf("taskkill"), 1);
        QVERIFY(host().unknownCommands().isEmpty());
    }

    void duplicatesInAListing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QList<qint64>>("expected");
        // Rows read pid|session|path and end in CRLF.
        const QString own = QString::number(SimulatedWindows::clientPid) + "|1|" + ownPath() + "\r\n";
        QTest::newRow("none besides us") << own << QList<qint64>{};
        QTest::newRow("one copy, path in another case") << own + "7001|1|c:\\program files\\quorvia\\QUORVIA.EXE\r\n"
                                                        << QList<qint64>{7001};
        // The last row has no line end and must still count, giving 7002.
        QTest::newRow("garbage lines dropped") << own + "abc|1|x\r\n\r\n7002|1|" + ownPath() << QList<qint64>{7002};
        // Path and session 1 would match, but with no row of our own the expected list is empty.
        QTest::newRow("own process not listed: nothing is ended") << "7003|1|" + ownPath() << QList<qint64>{};
        QTest::newRow("no path known") << own + "7004|1|\r\n" << QList<qint64>{};
    }

    void duplicatesInAListing()
    {
        QFETCH(QString, listing);
        QFETCH(QList<qint64>, expected);
        QCOMPARE(PreStoreCleanup::duplicatesIn(listing, SimulatedWindows::clientPid, ownPath()), expected);
    }

    void reportsSecurityProductsInTableOrder_data()
    {
        QTest::addColumn<QStringList>("running");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList{"explorer", "svchost"} << QStringList{};
        QTest::newRow("QQPCMgr matches both rows")
            << QStringList{"QQPCMgr"} << QStringList{"Tencent PC Manager (QQPCMgr)", "Tencent PC Manager (qqpcmgr)"};
        // The trailing space and the reversed order are deliberate: names are matched trimmed, and
        // results follow the table, not the input.
        QTest::newRow("case ignored, table order kept")
            << QStringList{"ravmon ", "MSMPENG"} << QStringList{"Windows Defender (MsMpEng)", "Rising Antivirus (RAVMON)"};
    }

    void reportsSecurityProductsInTableOrder()
    {
        QFETCH(QStringList, running);
        QFETCH(QStringList, expected);
        QCOMPARE(PreStoreCleanup::detectedProducts(running), expected);
    }
};

QV_REGISTER_TEST(PreStoreCleanupTest)
#include "PreStoreCleanupTest.moc"
