#pragma once

#include "services/tunnel/TunnelFacade.h"

class TunnelService;

// The tunnel facade: the account's rules around the tunnel service.
class UserGroupVpnService : public TunnelFacade
{
public:
    static UserGroupVpnService& instance();

    UserGroupVpnService(const UserGroupVpnService&) = delete;
    UserGroupVpnService& operator=(const UserGroupVpnService&) = delete;

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;

    VpnStatus status() const override;
    BroadcastController<VpnStatus>& statusStream() override;
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    QCoro::Task<QString> getPublicIp() override;
    QCoro::Task<void> refreshConflictingAdapters() override;
    QStringList conflictingAdapters() const override;
    std::optional<QString> lastConnectError() const override;
    QCoro::Task<void> reportTunnelUnusable(QString detail) override;

private:
    explicit UserGroupVpnService(TunnelService& vpnService); // _internal

    TunnelService& _vpnService;
};
