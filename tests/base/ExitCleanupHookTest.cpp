#include "base/Async.h"
#include "base/ExitCleanupHook.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QTest>

class ExitCleanupHookTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ExitCleanupHook::disconnect(); }

    void unconnectedHookOnlyCounts()
    {
        const int before = ExitCleanupHook::runCount();
        runTask(ExitCleanupHook::run(1000ms));
        QCOMPARE(ExitCleanupHook::runCount(), before + 1);
    }

    void runsTheConnectedCleanupAndSurvivesItsFailure()
    {
        int ran = 0;
        ExitCleanupHook::connect([&ran]() -> QCoro::Task<void> {
            ++ran;
            throw std::runtime_error("proxy switch failed");
            co_return;
        });
        runTask(ExitCleanupHook::run(1000ms));
        QCOMPARE(ran, 1);
    }

    void aHangingCleanupIsLeftAtTheBound()
    {
        ExitCleanupHook::connect([]() -> QCoro::Task<void> { co_await Async::sleep(10s); });
        QElapsedTimer clock;
        clock.start();
        runTask(ExitCleanupHook::run(50ms));
        QVERIFY(clock.elapsed() < 5000);
    }
};

QV_REGISTER_TEST(ExitCleanupHookTest)
#include "ExitCleanupHookTest.moc"
