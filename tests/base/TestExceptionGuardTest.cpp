#include "base/Async.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <stdexcept>

// Started by TestExceptionGuardTest in a process of its own: throws in each of the ways a
// test can, then passes.
class TestExceptionGuardProbe : public QObject
{
    Q_OBJECT

private slots:
    void throwsFromTheFunction() { throw std::runtime_error("thrown by the function"); }

    void throwsFromAHandlerOfTheEventLoop()
    {
        QTimer::singleShot(0, [] { throw std::runtime_error("thrown inside the event loop"); });
        QVERIFY(!QTest::qWaitFor([] { return false; }, 5000)); // the throw ends the wait first
    }

    void throwsFromACoroutine()
    {
        runTask([]() -> QCoro::Task<> {
            co_await Async::sleep(1ms);
            throw std::runtime_error("thrown by a coroutine");
        }());
    }

    void passesAfterThem() { QVERIFY(true); }
};

class TestExceptionGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void anExceptionFailsItsFunctionAndTheNextOnesStillRun()
    {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // Without the crash handler: a probe that did crash ends at once instead of waiting
        // for a debugger to print its stack.
        probe.start(QCoreApplication::applicationFilePath(), {"TestExceptionGuardProbe", "-nocrashhandler"});
        QSignalSpy finished(&probe, &QProcess::finished);
        QVERIFY(finished.wait(TestBounds::allowMs(10000)));
        const QString output = QString::fromUtf8(probe.readAll());
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit, qPrintable(output));
        QCOMPARE(probe.exitCode(), 3); // QtTest's exit code is the number of failed functions
        for (const char* failure : {"throwsFromTheFunction() unhandled exception: thrown by the function",
                                    "throwsFromAHandlerOfTheEventLoop() unhandled exception: thrown inside the event loop",
                                    "throwsFromACoroutine() unhandled exception: thrown by a coroutine"})
            QVERIFY2(output.contains(QStringLiteral("FAIL!  : TestExceptionGuardProbe::") + failure), qPrintable(output));
        QVERIFY2(output.contains("PASS   : TestExceptionGuardProbe::passesAfterThem()"), qPrintable(output));
        QVERIFY2(output.contains("PASS   : TestExceptionGuardProbe::cleanupTestCase()"), qPrintable(output));
    }
};

QV_REGISTER_TEST(TestExceptionGuardProbe)
QV_REGISTER_TEST(TestExceptionGuardTest)
#include "TestExceptionGuardTest.moc"
