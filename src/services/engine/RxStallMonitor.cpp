/*
 * Turns a series of byte totals into a verdict on the tunnel, with a timer that calls the owner's
 * check, which in turn is to pass fresh totals to observe. Stopping keeps the recovery count, so a
 * stall after a restart is still known as a repeat.
 */
#include "services/engine/RxStallMonitor.h"

#include <QTimer>

RxStallMonitor::~RxStallMonitor()
{
    stop();
}

void RxStallMonitor::start(Millis interval, qint64 bytesIn, qint64 bytesOut, std::function<void()> onTick)
{
    // A second start replaces the running timer instead of adding another.
    stop();
    _cycles = 0;
    _bytesIn = bytesIn;
    _bytesOut = bytesOut;
    _timer = new QTimer();
    _timer->setInterval(interval);
    QObject::connect(_timer, &QTimer::timeout, _timer, std::move(onTick));
    _timer->start();
}

void RxStallMonitor::stop()
{
    if (!_timer)
        return;
    _timer->stop();
    // Deleted later, because stop may be called from the timer's own tick.
    _timer->deleteLater();
    _timer = nullptr;
}

RxStallMonitor::Verdict RxStallMonitor::observe(qint64 bytesIn, qint64 bytesOut)
{
    const qint64 deltaIn = bytesIn - _bytesIn;
    const qint64 deltaOut = bytesOut - _bytesOut;
    _bytesIn = bytesIn;
    _bytesOut = bytesOut;
    // One moving check clears the stalled cycles but not the recoveries: six stalled checks give
    // restart, and six more, even after a flowing spell, give giveUp.
    if (!(deltaIn == 0 && deltaOut > 0)) {
        _cycles = 0;
        return Verdict::flowing;
    }
    ++_cycles;
    if (_cycles < stallCyclesBeforeRecovery)
        return Verdict::stalled;
    _cycles = 0;
    ++_recoveries;
    if (_recoveries >= stallRecoveriesBeforeError) {
        _recoveries = 0;
        return Verdict::giveUp;
    }
    return Verdict::restart;
}
