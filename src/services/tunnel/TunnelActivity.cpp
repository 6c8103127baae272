/*
 * Keeps the latest disconnect's completion in its slot and hands it to waiters only until it
 * completes; a finished one counts as none.
 */
#include "services/tunnel/TunnelActivity.h"

Async::Completer<> TunnelActivity::beginDisconnect()
{
    _disconnectCompleter = Async::Completer<>();
    return *_disconnectCompleter;
}

std::optional<Async::Completer<>> TunnelActivity::pendingDisconnect() const
{
    if (_disconnectCompleter && !_disconnectCompleter->isCompleted())
        return _disconnectCompleter;
    return std::nullopt;
}
