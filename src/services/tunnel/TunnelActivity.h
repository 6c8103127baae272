#pragma once

#include "base/Async.h"

#include <optional>

// The tunnel service's busy state and attempt numbers, in one place: the attempt every engine
// connect runs under (a disconnect or a later connect makes it stale, and a stale attempt's
// events and completion are refused), the attempt the watchdog gave up on, whether a connect
// or a disconnect runs, and the disconnect a new connect waits for. "Connected" is the
// service's status, which has its own owner.
class TunnelActivity
{
public:
    // An engine connect's attempt begins; every earlier one is stale from now on.
    [[nodiscard]] int beginAttempt() { return ++_attempt; }
    // Something took over (a disconnect): the running attempt is stale from now on.
    void supersedeAttempt() { ++_attempt; }
    int currentAttempt() const { return _attempt; }
    bool isCurrent(int attempt) const { return attempt == _attempt; }

    // The watchdog gave up on the attempt: its late connected never counts.
    void abandon(int attempt) { _abandonedAttempt = attempt; }
    bool isAbandoned(int attempt) const { return _abandonedAttempt == attempt; }

    bool busy() const { return _busy; }
    void beginOperation() { _busy = true; }
    void endOperation() { _busy = false; }

    // A disconnect begins: the completion a connect that comes meanwhile waits for.
    [[nodiscard]] Async::Completer<> beginDisconnect();
    // The disconnect still running, if any.
    std::optional<Async::Completer<>> pendingDisconnect() const;

private:
    int _attempt = 0;
    std::optional<int> _abandonedAttempt;
    bool _busy = false;
    std::optional<Async::Completer<>> _disconnectCompleter;
};
