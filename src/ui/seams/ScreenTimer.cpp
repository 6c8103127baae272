/*
 * Suspends the calling coroutine for the duration through the async helper.
 */
#include "ui/seams/ScreenTimer.h"

#include "base/Async.h"

QCoro::Task<> SystemScreenTimer::wait(Millis duration)
{
    co_await Async::sleep(duration);
}
