/*
 * Sends the bytes held back for one thread's connections, as far as the relay's tokens allow.
 * Scheduling puts a connection on the waiting list and posts a single drain through the event
 * loop. If anything still waits after that, a periodic timer repeats the pass until the list is
 * empty, or shaping or the relay stops.
 */
#include "services/engine/relay/ShapingDrain.h"

#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/engine/relay/ShapingFigures.h"

#include <cmath>

ShapingDrain::ShapingDrain(RateLimitingProxy& owner) : _owner(owner)
{
    connect(&_timer, &QTimer::timeout, this, &ShapingDrain::onTick);
}

void ShapingDrain::schedule(ProxyConnection* connection)
{
    if (!_owner.isShaping() || !_owner.isRunning() || connection->isClosed())
        return;
    if (!_pending.contains(connection))
        _pending.append(connection);
    // A running timer or a drain already posted will reach the new entry, so a burst of calls adds
    // no further events.
    if (!_timer.isActive() && !_scheduled) {
        _scheduled = true;
        QMetaObject::invokeMethod(this, &ShapingDrain::runScheduledDrain, Qt::QueuedConnection);
    }
}

void ShapingDrain::unschedule(ProxyConnection* connection)
{
    _pending.removeOne(connection);
    if (_pending.isEmpty())
        stopTimer();
}

void ShapingDrain::clear()
{
    stopTimer();
    _pending.clear();
    _scheduled = false;
}

void ShapingDrain::runScheduledDrain()
{
    _scheduled = false;
    drainPendingConnections();
    if (_pending.isEmpty()) {
        stopTimer();
        return;
    }
    if (!_timer.isActive())
        _timer.start(_owner.timings().drainPeriod);
}

void ShapingDrain::onTick()
{
    if (_owner.isShaping() && _owner.isRunning() && !_pending.isEmpty()) {
        drainPendingConnections();
        if (_pending.isEmpty())
            stopTimer();
        return;
    }
    stopTimer();
}

void ShapingDrain::stopTimer()
{
    _timer.stop();
    _cursor = 0;
}

void ShapingDrain::drainPendingConnections()
{
    if (_pending.isEmpty())
        return;
    RateLimitingProxy::Tokens tokens = _owner.refilledTokens();
    for (int round = 0; round < ShapingFigures::maxRoundsPerDrain && !_pending.isEmpty(); ++round) {
        const double before = tokens.download + tokens.upload;
        // A copy, because entries leave _pending during the round while the indexes and n must
        // stay fixed.
        const QList<ProxyConnection*> list = _pending;
        const int n = int(list.size());
        const int start = _cursor % n;
        const ShapingFigures::DrainRound plan = ShapingFigures::planRound(tokens.download, tokens.upload, n);
        for (int j = 0; j < plan.slotCount; ++j) {
            // Wraps round the copy: with 5 waiting, start 3 and 4 slots it visits 3, 4, 0 and 1,
            // and the cursor then moves to 2.
            ProxyConnection* connection = list[(start + j) % n];
            if (!connection->isClosed())
                connection->drainPendingData(plan.downloadBudget, plan.uploadBudget);
            if (connection->isClosed() || !connection->hasWaitingData())
                _pending.removeOne(connection);
        }
        _cursor = (_cursor + plan.slotCount) % n;
        tokens = _owner.currentTokens();
        const double progress = std::abs(before - (tokens.download + tokens.upload));
        // Ends early when the round changed the tokens by less than half of one in total, or
        // neither bucket has a whole token left.
        if (progress < 0.5 || (tokens.download < 1 && tokens.upload < 1))
            break;
    }
}
