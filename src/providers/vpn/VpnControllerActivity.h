#pragma once

#include "base/Async.h"
#include "models/VpnConnection.h"

#include <optional>

// The VPN controller's busy and connected state. Both are read off the connection's status,
// the one the screens show, so they cannot disagree with it; what this class owns besides is
// the pending slot, the operation a later connect or disconnect waits for. Each operation ends
// its own signal only, so one that stopped waiting for an older operation (it took too long) is
// never ended by that older operation's late completion.
class VpnControllerActivity
{
public:
    explicit VpnControllerActivity(const VpnConnection& connection) : _connection(connection) {}

    bool connected() const { return _connection.status() == VpnStatus::connected; }
    bool busy() const;

    // A connect or disconnect takes the pending slot; it completes the signal when it ends.
    [[nodiscard]] Async::Completer<> beginOperation();
    // The operation still under way, if any; one that has ended is let go.
    std::optional<Async::Completer<>> pendingOperation();
    void releaseEnded();

private:
    const VpnConnection& _connection;
    std::optional<Async::Completer<>> _pendingOperation;
};
