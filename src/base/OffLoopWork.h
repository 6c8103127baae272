#pragma once

// Header only: a target that includes it links Qt Concurrent itself (the services layer does,
// and the layers above it through that), so that the base library's own compile lines stay
// those of every other library.

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace OffLoop {
template <typename Result>
struct Outcome
{
    std::optional<Result> value;
    std::exception_ptr error;
};

template <typename Result>
QCoro::Task<Result> await(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
} // namespace OffLoop

// Runs work on a thread of the global pool and awaits it, so that the event loop keeps
// turning meanwhile (hashing and writing tens of megabytes of engine files, a report of the machine). The work gets
// only values: it must not touch objects of the loop's thread. What it throws is rethrown
// to the awaiting coroutine.
//
// Hand the work over as a named closure (`co_await runOffLoop(std::move(work))`), never as a
// lambda written inside the co_await: GCC 12 destroys such a temporary twice, and its
// captures with it.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> runOffLoop(Work work)
{
    using Result = std::invoke_result_t<Work>;
    static_assert(!std::is_void_v<Result>, "off-loop work returns a value");
    return OffLoop::await<Result>(QtConcurrent::run([work = std::move(work)]() mutable {
        OffLoop::Outcome<Result> outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}
