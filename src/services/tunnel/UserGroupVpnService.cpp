#include "services/tunnel/UserGroupVpnService.h"

#include "services/tunnel/VpnService.h"

// Placeholder bodies: plain pass-throughs to the tunnel service until the account's rules
// are wired in.

UserGroupVpnService& UserGroupVpnService::instance()
{
    static UserGroupVpnService facade(VpnService::instance());
    return facade;
}

UserGroupVpnService::UserGroupVpnService(TunnelService& vpnService) : _vpnService(vpnService) {}

QCoro::Task<void> UserGroupVpnService::initialize()
{
    return _vpnService.initialize();
}

QCoro::Task<bool> UserGroupVpnService::connect(Server server, ConnectOptions options)
{
    TunnelService::ConnectOptions tunnelOptions;
    tunnelOptions.excludedApps = options.excludedApps;
    tunnelOptions.ipv6LeakProtection = options.ipv6LeakProtection;
    tunnelOptions.duzErozu = options.duzErozu;
    tunnelOptions.routingMode = options.routingMode;
    tunnelOptions.splitTunneling = options.splitTunneling;
    return _vpnService.connect(std::move(server), std::move(tunnelOptions));
}

QCoro::Task<bool> UserGroupVpnService::disconnect()
{
    return _vpnService.disconnect();
}

VpnStatus UserGroupVpnService::status() const
{
    return _vpnService.status();
}

BroadcastController<VpnStatus>& UserGroupVpnService::statusStream()
{
    return _vpnService.statusStream();
}

QCoro::Task<ConnectionStats> UserGroupVpnService::getConnectionStats()
{
    return _vpnService.getConnectionStats();
}

QCoro::Task<QString> UserGroupVpnService::getPublicIp()
{
    return _vpnService.getPublicIp();
}

QCoro::Task<void> UserGroupVpnService::refreshConflictingAdapters()
{
    return _vpnService.refreshConflictingAdapters();
}

QStringList UserGroupVpnService::conflictingAdapters() const
{
    return _vpnService.conflictingAdapters();
}

std::optional<QString> UserGroupVpnService::lastConnectError() const
{
    return _vpnService.lastConnectError();
}

QCoro::Task<void> UserGroupVpnService::reportTunnelUnusable(QString detail)
{
    return _vpnService.reportTunnelUnusable(QStringLiteral("tunnel_no_traffic"), std::move(detail));
}
