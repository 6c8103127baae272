#pragma once

#include "base/Timings.h"

#include <QCoroTask>

// The waits of the screens (pauses before a re-run, bounds of slow calls); tests hand in one
// that returns at once, so that 500 ms, 5 s or 183 s cost nothing.
class ScreenTimer
{
public:
    virtual ~ScreenTimer() = default;
    virtual QCoro::Task<> wait(Millis duration) = 0;
};

// The event loop's own timer.
class SystemScreenTimer final : public ScreenTimer
{
public:
    QCoro::Task<> wait(Millis duration) override;
};
