#pragma once

#include "support/TestBounds.h"

#include <QCoroTask>
#include <QTest>
#include <exception>
#include <optional>

// Runs a coroutine to completion from a test function by spinning the event loop (tests
// only: production code never blocks the loop). Rethrows what the coroutine threw (the test
// function fails with it); aborts the test process when it takes longer than timeoutMs, as the
// coroutine still refers to this frame.
namespace detail {
template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error, bool& done)
{
    try {
        out = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> collect(QCoro::Task<void> task, std::exception_ptr& error, bool& done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void waitDone(const bool& done, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        qFatal("runTask: coroutine did not finish within %d ms", timeoutMs);
}
} // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = TestBounds::allowMs(30000))
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    detail::collect(std::move(task), result, error, done);
    detail::waitDone(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = TestBounds::allowMs(30000))
{
    std::exception_ptr error;
    bool done = false;
    detail::collect(std::move(task), error, done);
    detail::waitDone(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}
