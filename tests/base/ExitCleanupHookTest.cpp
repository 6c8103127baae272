/*
 * Runs the process-wide exit hook with different clean-ups connected: none, a failing one, a slow
 * one and one that hangs. The hook runs the connected clean-up first and then the final steps,
 * which record their turn and their bound in this object.
 */
#include "base/Async.h"
#include "base/ExitCleanupHook.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QTest>

class ExitCleanupHookTest : public QObject
{
    Q_OBJECT

    QStringList _order;
    Millis _finalBound{0};

private slots:
    // Final steps are added for the life of the process, as the layers above add theirs.
    void initTestCase()
    {
        // The failing step is registered before the recording one, so a recorded "final" also
        // proves that a step's exception does not stop the next step.
        ExitCleanupHook::addFinalStep([](Millis) { throw std::runtime_error("disk gone"); });
        ExitCleanupHook::addFinalStep([this](Millis bound) {
            _finalBound = bound;
            _order << "final";
        });
    }

    void cleanup()
    {
        // The hook is static, so a clean-up left connected would run in the next test, with
        // references to locals that are gone.
        ExitCleanupHook::disconnect();
        _order.clear();
    }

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
            // The co_return below is never reached, but it makes the lambda a coroutine, so the
            // exception ends up in its task.
            throw std::runtime_error("proxy switch failed");
            co_return;
        });
        runTask(ExitCleanupHook::run(1000ms));
        QCOMPARE(ran, 1);
    }

    void finalStepsRunAfterTheCleanupWithTheirBound()
    {
        ExitCleanupHook::connect([this]() -> QCoro::Task<void> {
            // The pause makes the order check meaningful: a hook that did not await the clean-up
            // would record "final" first.
            co_await Async::sleep(1ms);
            _order << "clean-up";
        });
        runTask(ExitCleanupHook::run(1000ms, 250ms));
        QCOMPARE(_order, (QStringList{"clean-up", "final"}));
        QCOMPARE(_finalBound, 250ms);

        ExitCleanupHook::disconnect(); // also without a clean-up, and past one that failed
        _order.clear();
        runTask(ExitCleanupHook::run(1000ms));
        QCOMPARE(_order, QStringList{"final"});
    }

    void aHangingCleanupIsLeftAtTheBound()
    {
        // The hang is far longer than the 50 ms bound, so the elapsed time tells giving up from
        // waiting it out.
        const Millis hang = 10s;
        ExitCleanupHook::connect([hang]() -> QCoro::Task<void> { co_await Async::sleep(hang); });
        QElapsedTimer clock;
        clock.start();
        runTask(ExitCleanupHook::run(50ms));
        QVERIFY(TestBounds::endedBefore(clock.elapsed(), hang));
    }
};

QV_REGISTER_TEST(ExitCleanupHookTest)
#include "ExitCleanupHookTest.moc"
