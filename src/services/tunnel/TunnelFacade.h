#pragma once

#include "services/engine/ConnectOptions.h"

#include "base/BroadcastController.h"
#include "models/ConnectionStats.h"
#include "models/Server.h"
#include "models/VpnStatus.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// The one door through which the VPN controller drives the tunnel: the account's rules
// around the tunnel service. `UserGroupVpnService` is the real one; controller tests fake it.
class TunnelFacade
{
public:
    using ConnectOptions = ::ConnectOptions;

    virtual ~TunnelFacade() = default;

    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<bool> connect(Server server, ConnectOptions options) = 0;
    virtual QCoro::Task<bool> disconnect() = 0;

    virtual VpnStatus status() const = 0;
    virtual BroadcastController<VpnStatus>& statusStream() = 0;
    virtual QCoro::Task<ConnectionStats> getConnectionStats() = 0;
    virtual QCoro::Task<QString> getPublicIp() = 0;
    virtual QCoro::Task<void> refreshConflictingAdapters() = 0;
    virtual QStringList conflictingAdapters() const = 0;
    virtual std::optional<QString> lastConnectError() const = 0;
    // Reports the tunnel as carrying no traffic ("tunnel_no_traffic") with the detail.
    virtual QCoro::Task<void> reportTunnelUnusable(QString detail) = 0;
};
