#pragma once

#include "services/engine/ConnectOptions.h"

#include "base/BroadcastController.h"
#include "models/ConnectionStats.h"
#include "models/Server.h"
#include "services/engine/V2RayConnectionState.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// What the tunnel service needs of the connection engine. `V2RayService` is the one real
// engine; tests that need exact event timing put a scripted engine in its place.
class ConnectionEngine
{
public:
    using ConnectOptions = ::ConnectOptions;

    virtual ~ConnectionEngine() = default;

    // Puts the engine's files in place; raises an error on failure, inert once done.
    virtual QCoro::Task<void> initialize() = 0;
    // True when the tunnel is up. Emits connecting, then connected or error; may raise.
    virtual QCoro::Task<bool> connect(Server server, ConnectOptions options) = 0;
    // False at once while another disconnect runs, else true after the teardown.
    virtual QCoro::Task<bool> disconnect() = 0;
    // Applies the throttle now, or once the tunnel is up.
    virtual void setThrottling(bool enabled, int speedKbps) = 0;
    // Never fails; zeros when nothing is up.
    virtual QCoro::Task<ConnectionStats> getConnectionStats() = 0;
    virtual QCoro::Task<void> detectConflictingAdapters() = 0;

    virtual BroadcastController<V2RayConnectionState>& stateStream() = 0;
    virtual QStringList conflictingAdapters() const = 0;
    virtual std::optional<QString> lastConnectError() const = 0;
    virtual std::optional<Server> currentServer() const = 0;
    virtual bool chinaRoutesInstalling() const = 0;
    virtual bool chinaRoutesActive() const = 0;
};
