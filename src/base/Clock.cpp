#include "base/Clock.h"

namespace {
Clock* installedClock = nullptr;
}

DateTime SystemClock::now() const
{
    const QDateTime current = QDateTime::currentDateTime();
    return DateTime::fromQDateTime(current);
}

Clock& Clock::current()
{
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::install(Clock* clock)
{
    installedClock = clock;
}
