#pragma once

#include "services/tunnel/TunnelService.h"

// The process-wide tunnel service: one tunnel for one server at a time, on the engine path
// for VLESS and Hysteria 2 servers and on its own Wintun path for the others.
class VpnService : public TunnelService
{
public:
    static VpnService& instance();

    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    void setThrottling(bool enabled, int speedKbps) override;
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    std::optional<QString> getVpnIp() const override;

    VpnStatus status() const override { return _status; }
    BroadcastController<VpnStatus>& statusStream() override { return _statusController; }
    std::optional<QString> lastConnectError() const override { return _lastConnectError; }
    QStringList conflictingAdapters() const override;
    QCoro::Task<void> refreshConflictingAdapters() override;

    QCoro::Task<QString> getPublicIp() override;
    QCoro::Task<void> reportTunnelUnusable(QString code, QString detail) override;
    std::optional<QString> egressVerdict() const override { return _egressVerdict; }

private:
    VpnService(); // _internal

    VpnStatus _status = VpnStatus::disconnected;
    std::optional<QString> _lastConnectError;
    std::optional<QString> _egressVerdict;
    BroadcastController<VpnStatus> _statusController;
};
