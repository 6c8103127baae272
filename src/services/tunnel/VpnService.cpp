#include "services/tunnel/VpnService.h"

// Placeholder bodies: the tunnel is not wired yet, so a connect fails cleanly and changes
// nothing on the network.

VpnService& VpnService::instance()
{
    static VpnService service;
    return service;
}

VpnService::VpnService() = default;

QCoro::Task<void> VpnService::initialize()
{
    co_return;
}

QCoro::Task<bool> VpnService::connect(Server server, ConnectOptions options)
{
    Q_UNUSED(server);
    Q_UNUSED(options);
    _lastConnectError = QStringLiteral("tunnel_unavailable");
    co_return false;
}

QCoro::Task<bool> VpnService::disconnect()
{
    co_return true;
}

void VpnService::setThrottling(bool enabled, int speedKbps)
{
    Q_UNUSED(enabled);
    Q_UNUSED(speedKbps);
}

QCoro::Task<ConnectionStats> VpnService::getConnectionStats()
{
    co_return ConnectionStats{{QStringLiteral("bytesIn"), 0}, {QStringLiteral("bytesOut"), 0}};
}

std::optional<QString> VpnService::getVpnIp() const
{
    return std::nullopt;
}

QStringList VpnService::conflictingAdapters() const
{
    return {};
}

QCoro::Task<void> VpnService::refreshConflictingAdapters()
{
    co_return;
}

QCoro::Task<QString> VpnService::getPublicIp()
{
    co_return QStringLiteral("Unknown");
}

QCoro::Task<void> VpnService::reportTunnelUnusable(QString code, QString detail)
{
    Q_UNUSED(code);
    Q_UNUSED(detail);
    co_return;
}
