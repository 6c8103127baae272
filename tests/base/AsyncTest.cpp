#include "base/Async.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {
QCoro::Task<int> valueAfter(Millis delay, int value, bool* finished = nullptr)
{
    co_await Async::sleep(delay);
    if (finished)
        *finished = true;
    co_return value;
}

QCoro::Task<void> throwAfter(Millis delay)
{
    co_await Async::sleep(delay);
    throw std::runtime_error("boom");
}
} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT

private slots:
    void boundedWaitGivesUpWithoutCancelling()
    {
        bool finished = false;
        const auto result = runTask(Async::withTimeout(valueAfter(200ms, 7, &finished), 20ms));
        QVERIFY(!result.has_value());
        QVERIFY(!finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 2000); // the step ran on
    }

    void boundedWaitReturnsTheResultInTime()
    {
        QCOMPARE(runTask(Async::withTimeout(valueAfter(1ms, 7), 2000ms)), std::optional<int>(7));
    }

    void boundedWaitPassesTheErrorOn()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(Async::withTimeout(throwAfter(1ms), 2000ms)));
    }

    void whenAllHonoursItsBound()
    {
        std::vector<QCoro::Task<void>> quick;
        quick.push_back(Async::sleep(1ms));
        quick.push_back(throwAfter(2ms));
        QVERIFY(runTask(Async::whenAll(std::move(quick), 2000ms)));

        std::vector<QCoro::Task<void>> slow;
        slow.push_back(Async::sleep(1ms));
        slow.push_back(Async::sleep(500ms));
        QVERIFY(!runTask(Async::whenAll(std::move(slow), 30ms)));
    }

    // The completion and the bound in one pass of the event loop: the bound resumes the
    // waiter, whose frame then ends; the completion, delivered later, must resume nothing.
    void aCompletionLandingAfterTheBoundResumesNothing()
    {
        Async::Completer<> completer;
        QTimer trigger; // started first, so it fires first in the pass both become due in
        trigger.setSingleShot(true);
        QObject::connect(&trigger, &QTimer::timeout, [completer]() mutable { completer.complete(); });
        trigger.start(0);
        int resumes = 0;
        [](Async::Completer<> waited, int& count) -> QCoro::Task<void> {
            co_await waited.wait(0ms);
            ++count;
        }(completer, resumes);
        QTRY_COMPARE(resumes, 1);
        QVERIFY(completer.isCompleted());
        QCoreApplication::sendPostedEvents(); // the late completion
        QCOMPARE(resumes, 1);
    }

    // The emission and the bound in one pass of the event loop, on a sender that outlives the
    // wait: the waiter resumes once, and neither that emission nor a later one resumes it again.
    void aSignalLandingWithTheBoundResumesOnce()
    {
        CompletionSignal sender;
        QTimer trigger; // started first, so it fires first in the pass both become due in
        trigger.setSingleShot(true);
        QObject::connect(&trigger, &QTimer::timeout, &sender, [&sender] { emit sender.completed(); });
        trigger.start(0);
        int resumes = 0;
        [](CompletionSignal& watched, int& count) -> QCoro::Task<void> {
            co_await Async::signalWithin(&watched, 0ms, &CompletionSignal::completed);
            ++count;
        }(sender, resumes);
        QTRY_COMPARE(resumes, 1);
        emit sender.completed();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(resumes, 1);
    }

    // A window's frameSwapped comes from its render thread: emissions from another thread that
    // land around the bound, as they do on a loaded machine, resume each wait exactly once.
    void aSignalFromAnotherThreadAroundTheBoundResumesOnce()
    {
        CompletionSignal sender;
        std::atomic<bool> stop = false;
        std::thread emitter([&sender, &stop] {
            while (!stop) {
                emit sender.completed();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        const int rounds = 300;
        int resumes = 0;
        bool finished = false;
        [](CompletionSignal& watched, int rounds, int& count, bool& done) -> QCoro::Task<void> {
            for (int round = 0; round < rounds; ++round) {
                co_await Async::signalWithin(&watched, 1ms, &CompletionSignal::completed);
                ++count;
            }
            done = true;
        }(sender, rounds, resumes, finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        stop = true;
        emitter.join();
        QCoreApplication::sendPostedEvents(); // the emissions still queued
        QCOMPARE(resumes, rounds);
    }

    void aSignalWaitTellsWhetherTheSignalCame()
    {
        CompletionSignal sender;
        std::optional<bool> answer;
        auto wait = [](CompletionSignal* watched, Millis bound, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await Async::signalWithin(watched, bound, &CompletionSignal::completed);
        };
        wait(&sender, 60000ms, answer);
        emit sender.completed();
        QTRY_VERIFY(answer.has_value());
        QVERIFY(*answer);

        answer.reset();
        wait(&sender, 20ms, answer);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!*answer);
    }

    // The owner of a destroyed sender is normally gone too: the waiter is not resumed, neither
    // at once nor when its bound passes.
    void aDestroyedSenderLeavesTheWaiterSuspended()
    {
        auto sender = std::make_unique<CompletionSignal>();
        CompletionSignal other;
        std::optional<bool> first;
        std::optional<bool> second;
        auto wait = [](CompletionSignal* watched, std::optional<bool>& out) -> QCoro::Task<void> {
            out = co_await Async::signalWithin(watched, 10ms, &CompletionSignal::completed);
        };
        wait(sender.get(), first);
        sender.reset();
        wait(&other, second); // its bound passes after the first one's would have
        QTRY_VERIFY(second.has_value());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!first.has_value());
    }

    void completerKeepsTheFirstResult()
    {
        Async::Completer<int> completer;
        QVERIFY(!runTask(completer.wait(10ms)).has_value());
        completer.complete(1);
        completer.complete(2);
        QCOMPARE(runTask(completer.wait(2000ms)), std::optional<int>(1));
    }

    void everyWaiterOfACompleterGetsTheValue()
    {
        Async::Completer<QString> completer;
        QStringList seen;
        for (int i = 0; i < 2; ++i)
            Async::fireAndForget([](Async::Completer<QString> c, QStringList& out) -> QCoro::Task<void> {
                const std::optional<QString> value = co_await c.wait();
                out << value.value_or(QStringLiteral("none"));
            }(completer, seen));
        QTimer::singleShot(1ms, [completer]() mutable { completer.complete(QStringLiteral("203.0.113.9")); });
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen, (QStringList{"203.0.113.9", "203.0.113.9"}));
    }

    void unawaitedTaskLogsTheErrorItEndsWith()
    {
        ConsoleCapture console;
        Async::fireAndForget([]() -> QCoro::Task<> {
            co_await Async::sleep(Millis(1));
            throw std::runtime_error("probe failure");
        }());
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("probe failure"), 2000);
    }
};

QV_REGISTER_TEST(AsyncTest)
#include "AsyncTest.moc"
