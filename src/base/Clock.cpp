/*
 * Serves wall-clock and steady time through one replaceable, process-wide instance.
 */
#include "base/Clock.h"

#include <chrono>

namespace {
Clock* installedClock = nullptr;
}

DateTime SystemClock::now() const
{
    const QDateTime current = QDateTime::currentDateTime();
    return DateTime::fromQDateTime(current);
}

qint64 Clock::monotonicMicroseconds() const
{
    const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceOrigin).count();
}

Clock& Clock::current()
{
    // Built on first use and kept as the fallback, so current() has a clock to return before
    // install() too.
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::install(Clock* clock)
{
    installedClock = clock;
}
