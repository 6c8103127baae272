#pragma once

#include "base/DateTime.h"

// The time source of every date rule (daily resets, expiry, 24 h lapses). Production code
// reads Clock::current(); tests install a ManualClock (tests/support) to move time by hand.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual DateTime now() const = 0; // local time
    qint64 nowMilliseconds() const { return now().millisecondsSinceEpoch(); }
    // Microseconds on a steady clock with an arbitrary origin, for rate arithmetic: it never
    // jumps when the user or the network changes the wall clock.
    virtual qint64 monotonicMicroseconds() const;

    static Clock& current();
    // Installs the process-wide clock; nullptr restores the system clock. Not owned.
    static void install(Clock* clock);
};

class SystemClock final : public Clock
{
public:
    DateTime now() const override;
};
