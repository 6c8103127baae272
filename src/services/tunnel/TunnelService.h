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

// What the facade, the diagnostic report and the diagnostic screen need of the tunnel
// service. `VpnService` is the real one; tests fake it (emitting its status asynchronously,
// as the real one does).
class TunnelService
{
public:
    using ConnectOptions = ::ConnectOptions;

    virtual ~TunnelService() = default;

    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<bool> connect(Server server, ConnectOptions options) = 0;
    virtual QCoro::Task<bool> disconnect() = 0;
    virtual void setThrottling(bool enabled, int speedKbps) = 0;
    virtual QCoro::Task<ConnectionStats> getConnectionStats() = 0;
    virtual std::optional<QString> getVpnIp() const = 0;

    virtual VpnStatus status() const = 0;
    virtual BroadcastController<VpnStatus>& statusStream() = 0;
    virtual std::optional<QString> lastConnectError() const = 0;
    virtual QStringList conflictingAdapters() const = 0;
    virtual QCoro::Task<void> refreshConflictingAdapters() = 0;

    // The public address as the echo services see it, or "Unknown".
    virtual QCoro::Task<QString> getPublicIp() = 0;
    virtual QCoro::Task<void> reportTunnelUnusable(QString code, QString detail) = 0;
    // "verified", "inconclusive", "leaking", or none before the first check.
    virtual std::optional<QString> egressVerdict() const = 0;
};
