#pragma once

#include "base/Timings.h"

#include <QtGlobal>
#include <algorithm>

// The wall-clock headroom of the tests, in one place. On a machine shared with builds a
// loopback exchange, a child process or a timer runs several times slower than on an idle
// one, so a bound the code under test is expected to meet (a wait for a success, a time-out
// that a loopback answer must beat) is written as what suffices on an idle machine and
// widened here by one factor: QUORVIA_TEST_TIME_FACTOR, a whole number from 1 to 100,
// default 4 (a Debug build beside a cold build of the tree on all cores).
//
// A bound that tells "ended at once" from "waited for the time-out" compares against the
// code's own time-out (endedBefore), never against a fixed figure: give the code a time-out
// of allow(...) so that "at once" fits below it on a loaded machine too.
namespace TestBounds {

inline int factor()
{
    static const int value = [] {
        bool ok = false;
        const int configured = qEnvironmentVariableIntValue("QUORVIA_TEST_TIME_FACTOR", &ok);
        return ok && configured >= 1 && configured <= 100 ? configured : 4;
    }();
    return value;
}

// How long to allow for something that takes up to `idle` on an idle machine.
inline Millis allow(Millis idle)
{
    return idle * factor();
}

// The same in milliseconds, for QSignalSpy::wait and the QTRY_*_WITH_TIMEOUT macros.
inline int allowMs(int idleMs)
{
    return idleMs * factor();
}

// The least QElapsedTimer can read after a timer of `due` has fired: Qt's coarse timers fire
// up to 5 % early, and the two whole-millisecond readings of an interval lose up to 1 ms.
// A loaded machine only adds to it, so lower bounds need no factor.
inline qint64 earliest(Millis due)
{
    return std::max<qint64>(0, due.count() - due.count() / 20 - 1);
}

// True when `elapsedMs` ended before a time-out of `timeout` could have fired.
inline bool endedBefore(qint64 elapsedMs, Millis timeout)
{
    return elapsedMs < earliest(timeout);
}

} // namespace TestBounds
