/*
 * Guards the connect and disconnect transitions: a late connect is turned away by its attempt
 * number, and one disconnect runs at a time.
 */
#include "services/engine/EngineActivity.h"

bool EngineActivity::markConnected(quint64 attempt)
{
    if (!isCurrent(attempt))
        return false;
    _connected = true;
    return true;
}

bool EngineActivity::beginDisconnect()
{
    if (_disconnecting)
        return false;
    _disconnecting = true;
    // A connect running as attempt 4 now finds 5 and is refused by markConnected.
    ++_attempt;
    _disconnectFinished = Async::Completer<>();
    return true;
}

void EngineActivity::endDisconnect()
{
    _connected = false;
    _disconnectPending = false;
    _disconnecting = false;
}

QCoro::Task<void> EngineActivity::disconnectFinished() const
{
    // The disconnect under way now, even when a later one replaces it meanwhile.
    const Async::Completer<> finished = _disconnectFinished;
    co_await finished.wait();
}
