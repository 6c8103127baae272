/*
 * Two independent records: the flags follow the tunnel's status and the facade's own calls, while
 * the pending slot tracks the latest operation by serial number. Clearing the flags leaves the
 * slot alone.
 */
#include "services/tunnel/TunnelFacadeActivity.h"

void TunnelFacadeActivity::followTunnel(bool up, bool comingUp)
{
    _connected = up;
    _connecting = !up && comingUp;
}

void TunnelFacadeActivity::clearBusy()
{
    _disconnecting = false;
    _connecting = false;
}

void TunnelFacadeActivity::reset()
{
    clearBusy();
    _connected = false;
}

TunnelFacadeActivity::Operation TunnelFacadeActivity::beginOperation()
{
    // Numbers start at 1, so a default Operation with id 0 is never current.
    Operation operation{Async::Completer<>(), ++_lastOperationId};
    _pendingOperation = operation;
    return operation;
}

bool TunnelFacadeActivity::isCurrent(const Operation& operation) const
{
    return _pendingOperation && _pendingOperation->id == operation.id;
}

bool TunnelFacadeActivity::hasPendingOperation() const
{
    return _pendingOperation && !_pendingOperation->completion.isCompleted();
}

std::optional<Async::Completer<>> TunnelFacadeActivity::pendingCompletion() const
{
    // A completion that has already finished is returned too.
    if (!_pendingOperation)
        return std::nullopt;
    return _pendingOperation->completion;
}
