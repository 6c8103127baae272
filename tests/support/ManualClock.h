#pragma once

#include "base/Clock.h"

// A clock that stands still until a test moves it; its steady reading moves with it.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(DateTime start = DateTime::local(2024, 5, 1, 9, 30)) : _now(start) {}

    DateTime now() const override { return _now; }
    qint64 monotonicMicroseconds() const override { return _now.microsecondsSinceEpoch(); }
    void set(DateTime time) { _now = time; }
    void advanceMicroseconds(qint64 us) { _now = _now.addMicroseconds(us); }
    void advanceMilliseconds(qint64 ms) { _now = _now.addMilliseconds(ms); }
    void advanceSeconds(qint64 s) { _now = _now.addSeconds(s); }

private:
    DateTime _now;
};
