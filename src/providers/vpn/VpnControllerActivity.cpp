/*
 * Reads busy off the connection's status and keeps the signal of the latest connect or disconnect.
 * A newer operation replaces the slot, and a completed one is dropped when the slot is next asked
 * for.
 */
#include "providers/vpn/VpnControllerActivity.h"

bool VpnControllerActivity::busy() const
{
    const VpnStatus status = _connection.status();
    return status == VpnStatus::connecting || status == VpnStatus::disconnecting;
}

Async::Completer<> VpnControllerActivity::beginOperation()
{
    Async::Completer<> operation;
    _pendingOperation = operation;
    return operation;
}

std::optional<Async::Completer<>> VpnControllerActivity::pendingOperation()
{
    releaseEnded();
    return _pendingOperation;
}

void VpnControllerActivity::releaseEnded()
{
    if (_pendingOperation && _pendingOperation->isCompleted())
        _pendingOperation.reset();
}
