#pragma once

#include "base/Async.h"

#include <QtGlobal>
#include <optional>

// The account facade's busy and connected state, in one place: whether the tunnel below is up
// or coming up, whether a connect or a disconnect of the facade runs, and the one operation in
// the pending slot. Every operation carries a serial number, so one that was abandoned on a
// time-out (another took the slot over) leaves the state to the one that took over.
class TunnelFacadeActivity
{
public:
    // The completion signal of one connect or disconnect, with its serial number.
    struct Operation
    {
        Async::Completer<> completion;
        quint64 id = 0;
    };

    bool connected() const { return _connected; }
    bool connecting() const { return _connecting; }
    bool disconnecting() const { return _disconnecting; }
    // The tunnel is up, coming up or going down: a new connect takes it down first.
    bool active() const { return _connected || _connecting || _disconnecting; }

    // Follows the tunnel service's status: up, coming up, or neither.
    void followTunnel(bool up, bool comingUp);
    void beginConnect() { _connecting = true; }
    void endConnect() { _connecting = false; }
    void beginDisconnect() { _disconnecting = true; }
    void endDisconnect() { _disconnecting = false; }
    // An operation was given up on: nothing of this level runs any more.
    void clearBusy();
    // Forced back to the rest state: nothing runs and nothing is up.
    void reset();

    // A connect or disconnect takes the pending slot; the one before it is no longer current.
    [[nodiscard]] Operation beginOperation();
    bool isCurrent(const Operation& operation) const;
    // An operation is under way (or abandoned and not yet ended).
    bool hasPendingOperation() const;
    // The completion of the operation in the slot, if one is there.
    std::optional<Async::Completer<>> pendingCompletion() const;
    void dropPendingOperation() { _pendingOperation.reset(); }

private:
    bool _connected = false;
    bool _connecting = false;
    bool _disconnecting = false;
    std::optional<Operation> _pendingOperation;
    quint64 _lastOperationId = 0;
};
