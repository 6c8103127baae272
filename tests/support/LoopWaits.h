#pragma once

#include "base/Timings.h"

#include <QObject>
#include <QTest>
#include <QTimer>

// Waits for checks that something did NOT happen. Each returns on an event that proves the
// code under test has had its chance to act, instead of after a fixed delay that a loaded
// machine may overrun.
namespace LoopWaits {

// Every event posted before the call (queued calls included) has been delivered: posted
// events arrive in the order they were posted.
inline bool postedEventsDelivered()
{
    bool delivered = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&delivered] { return delivered; }, 5000);
}

// Every timer running now that falls due within `delay` has fired: timers fire in the order
// they fall due, and this one falls due after them (with room for the 5 % by which a coarse
// timer may move). Take the delay from the code's own timings. A timer the code starts later,
// after one of these fired, is not covered: check the synchronous effect of the first.
inline bool timersDueWithinFired(Millis delay)
{
    QTimer reference;
    reference.setSingleShot(true);
    reference.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&reference, &QTimer::timeout, [&fired] { fired = true; });
    reference.start(delay + delay / 10 + 5ms);
    return QTest::qWaitFor([&fired] { return fired; }, int(delay.count()) * 2 + 5000);
}

} // namespace LoopWaits
