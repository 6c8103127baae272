#pragma once

#include "base/CompletionSignal.h"
#include "base/Console.h"
#include "base/Timings.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Async {

namespace detail {
// Resumes the waiting coroutine exactly once, on the completion or on the bound, whichever
// comes first. The completion arrives queued: when the bound wins in the same pass of the
// event loop, the completion still lands afterwards, and it must find nothing to resume,
// because the waiting frame may be gone by then. So neither path holds a pointer into the
// frame; both share a small state that forgets the coroutine once it has been resumed.
class CompletionAwaiter
{
public:
    CompletionAwaiter(CompletionSignal* signal, Millis bound) : _signal(signal), _bound(bound) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto pending = std::make_shared<Pending>();
        pending->waiting = waiting;
        pending->connection = QObject::connect(
            _signal, &CompletionSignal::completed, _signal, [pending] { pending->resume(); }, Qt::QueuedConnection);
        if (_bound.count() >= 0) {
            pending->timer = new QTimer();
            pending->timer->setSingleShot(true);
            QObject::connect(pending->timer, &QTimer::timeout, pending->timer, [pending] { pending->resume(); });
            pending->timer->start(_bound);
        }
    }

    void await_resume() const noexcept {}

private:
    struct Pending
    {
        std::coroutine_handle<> waiting;
        QMetaObject::Connection connection;
        QTimer* timer = nullptr;

        void resume()
        {
            const std::coroutine_handle<> handle = std::exchange(waiting, nullptr);
            if (!handle)
                return;
            QObject::disconnect(connection);
            if (QTimer* stale = std::exchange(timer, nullptr)) {
                stale->stop();
                stale->deleteLater(); // this may be running inside its own timeout
            }
            handle.resume();
        }
    };

    CompletionSignal* _signal;
    Millis _bound;
};
} // namespace detail

// Lets other work run for the given time.
inline QCoro::Task<> sleep(Millis duration)
{
    co_await QCoro::sleepFor(duration);
}

struct Done
{
};

// A one-shot completion: the first complete() or fail() wins, later ones are ignored.
// Copies share one state. wait() takes an optional bound and answers nothing when it passes.
template <typename T = Done>
class Completer
{
public:
    Completer() : _state(std::make_shared<State>()) {}

    void complete(T value = T{})
    {
        if (_state->finished)
            return;
        _state->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (_state->finished)
            return;
        _state->error = std::move(error);
        finish();
    }

    bool isCompleted() const { return _state->finished; }

    // Waits for completion; nothing when the bound passes first (a negative bound waits
    // for ever). Rethrows the error given to fail().
    QCoro::Task<std::optional<T>> wait(Millis bound = Millis(-1)) const
    {
        std::shared_ptr<State> state = _state;
        if (!state->finished) {
            co_await detail::CompletionAwaiter(state->signal.get(), bound);
        }
        if (!state->finished)
            co_return std::nullopt;
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy: QCoro moves from any non-const lvalue handed to co_return, which would
        // leave nothing for the next waiter.
        std::optional<T> value = state->value;
        co_return value;
    }

private:
    struct State
    {
        std::unique_ptr<CompletionSignal> signal = std::make_unique<CompletionSignal>();
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };

    void finish()
    {
        _state->finished = true;
        emit _state->signal->completed();
    }

    std::shared_ptr<State> _state;
};

namespace detail {
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, Completer<T> completer)
{
    try {
        completer.complete(co_await std::move(task));
    } catch (...) {
        completer.fail(std::current_exception());
    }
}

inline QCoro::Task<> runInto(QCoro::Task<void> task, Completer<Done> completer)
{
    try {
        co_await std::move(task);
        completer.complete();
    } catch (...) {
        completer.fail(std::current_exception());
    }
}
} // namespace detail

// Waits at most `bound` for the task. The task is not cancelled when the bound passes: it
// runs on and its result is dropped. Nothing on time-out; the task's exception propagates.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Millis bound)
{
    Completer<T> completer;
    detail::runInto(std::move(task), completer);
    co_return co_await completer.wait(bound);
}

// The same for a task without a result: true when it finished within the bound.
inline QCoro::Task<bool> withTimeout(QCoro::Task<void> task, Millis bound)
{
    Completer<Done> completer;
    detail::runInto(std::move(task), completer);
    const std::optional<Done> done = co_await completer.wait(bound);
    co_return done.has_value();
}

// Waits for every task, at most `bound` overall (negative: no bound). True when all
// finished in time; an exception of one task is swallowed so the others are still awaited.
inline QCoro::Task<bool> whenAll(std::vector<QCoro::Task<void>> tasks, Millis bound = Millis(-1))
{
    struct Counter
    {
        size_t remaining = 0;
        Completer<Done> allDone;
    };
    auto counter = std::make_shared<Counter>();
    counter->remaining = tasks.size();
    if (tasks.empty())
        co_return true;
    for (auto& task : tasks) {
        [](QCoro::Task<void> t, std::shared_ptr<Counter> c) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
            }
            if (--c->remaining == 0)
                c->allDone.complete();
        }(std::move(task), counter);
    }
    const std::optional<Done> done = co_await counter->allDone.wait(bound);
    co_return done.has_value();
}

// Waits at most `bound` (negative: no bound) for the first emission of any of `watchedSignals` by
// `sender`; true when one came. Use this, not a bounded qCoro() on the signal, for a sender that
// outlives the wait: qCoro's queued delivery of an emission that lands in the same pass as the
// bound resumes a frame that has already ended. A sender destroyed during the wait leaves the
// waiter suspended for good, as a bounded qCoro() does: its owner is normally going with it,
// and the rest of the frame would run against objects that are gone.
template <typename Sender, typename... Signals>
QCoro::Task<bool> signalWithin(Sender* sender, Millis bound, Signals... watchedSignals)
{
    if (!sender)
        co_return false;
    Completer<bool> outcome;
    const QPointer<QObject> alive(sender);
    std::vector<QMetaObject::Connection> connections;
    (connections.push_back(QObject::connect(sender, watchedSignals, sender, [outcome]() mutable { outcome.complete(true); })), ...);
    // A child of the sender, so that the bound goes with it.
    QPointer<QTimer> timer;
    if (bound.count() >= 0) {
        timer = new QTimer(sender);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [outcome]() mutable { outcome.complete(false); });
        timer->start(bound);
    }
    const std::optional<bool> came = co_await outcome.wait();
    if (alive) {
        for (const QMetaObject::Connection& connection : connections)
            QObject::disconnect(connection);
        delete timer.data();
    }
    co_return came.value_or(false);
}

// Starts a task without waiting for it; its exceptions are dropped.
// Starts a task nobody awaits. An exception it ends with is logged, never lost silently.
inline void fireAndForget(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception& error) {
            Console::log(QStringLiteral("Async"),
                         QStringLiteral("Background task failed: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            Console::log(QStringLiteral("Async"), QStringLiteral("Background task failed with an unknown error"));
        }
    }(std::move(task));
}

} // namespace Async
