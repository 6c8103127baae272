/*
 * Keeps a remaining time that a one-second timer lowers between updates of its inputs. Each setter
 * stores its value and recalculates from all four inputs, discarding what the ticks had taken off.
 */
#include "ui/display/TimeCountdown.h"

#include "ui/display/UsageCardFormat.h"

TimeCountdown::TimeCountdown(QObject* parent) : QObject(parent)
{
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &TimeCountdown::tick);
    _timer.start();
}

void TimeCountdown::setDailyTimeLimit(qint64 value)
{
    _dailyTimeLimit = value;
    recalculate();
}

void TimeCountdown::setDailyTimeUsed(qint64 value)
{
    _dailyTimeUsed = value;
    recalculate();
}

void TimeCountdown::setFreeTimeRemaining(qint64 value)
{
    _freeTimeRemaining = value;
    recalculate();
}

void TimeCountdown::setIsPremium(bool value)
{
    _isPremium = value;
    recalculate();
}

void TimeCountdown::recalculate()
{
    _remainingSeconds = UsageCardFormat::remainingSeconds(_dailyTimeLimit, _dailyTimeUsed, _freeTimeRemaining, _isPremium);
    emit inputsChanged();
    emit remainingChanged();
}

void TimeCountdown::tick()
{
    // Premium keeps its fixed figure, and stopping at 0 also ends the signals.
    if (_remainingSeconds > 0 && !_isPremium) {
        --_remainingSeconds;
        emit remainingChanged();
    }
}
