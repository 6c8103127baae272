#pragma once

#include "base/Async.h"

#include <QCoroTask>
#include <QtGlobal>

// The engine's busy and connected state, in one place: the attempt number every connect runs
// under (a disconnect or a later connect makes it stale, and a stale attempt's completion is
// refused), the connects still running, the disconnect under way, and whether the tunnel is up.
class EngineActivity
{
public:
    // A connect's attempt begins; every earlier one is stale from now on.
    [[nodiscard]] quint64 beginAttempt() { return ++_attempt; }
    quint64 currentAttempt() const { return _attempt; }
    bool isCurrent(quint64 attempt) const { return attempt == _attempt; }

    bool connected() const { return _connected; }
    // The attempt brought the tunnel up; refused once a later attempt or a disconnect took over.
    [[nodiscard]] bool markConnected(quint64 attempt);
    // The tunnel went down without a disconnect (a monitor saw it die).
    void markLost() { _connected = false; }

    void connectStarted() { ++_connectsRunning; }
    void connectEnded() { --_connectsRunning; }

    // A disconnect begins and makes the running attempt stale; refused while one runs.
    [[nodiscard]] bool beginDisconnect();
    bool disconnecting() const { return _disconnecting; }
    // The teardown still has work to do (the watchdog forces the end only then).
    bool disconnectPending() const { return _disconnectPending; }
    void setDisconnectPending() { _disconnectPending = true; }
    // The teardown is over, or forced over: nothing is up and nothing is being torn down.
    void endDisconnect();
    // Tells whoever waits that the disconnect has ended.
    void completeDisconnect() { _disconnectFinished.complete(); }
    QCoro::Task<void> disconnectFinished() const;

    bool busy() const { return _connectsRunning > 0 || _disconnecting; }

private:
    quint64 _attempt = 0;
    bool _connected = false;
    int _connectsRunning = 0;
    bool _disconnecting = false;
    bool _disconnectPending = false;
    Async::Completer<> _disconnectFinished;
};
