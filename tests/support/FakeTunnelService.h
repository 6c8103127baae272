#pragma once

#include "base/Async.h"
#include "services/tunnel/TunnelService.h"

#include <optional>
#include <vector>

// A scripted tunnel service. Like the real one it publishes its status on a broadcast stream
// that delivers asynchronously: connecting then connected (or error) around a connect,
// disconnecting then disconnected around a disconnect. A test can hold either operation
// open until it releases it, make it fail or throw, and reads back every call.
class FakeTunnelService : public TunnelService
{
public:
    struct ConnectCall
    {
        Server server;
        ConnectOptions options;
    };
    struct ThrottleCall
    {
        bool enabled = false;
        int speedKbps = 0;
        // How many connects had started when it came: 0 is before the first tunnel.
        size_t connectsBefore = 0;
        bool operator==(const ThrottleCall& other) const
        {
            return enabled == other.enabled && speedKbps == other.speedKbps;
        }
    };

    // Script.
    bool connectResult = true;
    bool disconnectResult = true;
    std::optional<QString> connectError; // connect throws this
    std::optional<QString> initializeError;
    // While held, each connect (disconnect) that starts waits until released: one by one in
    // the order they started, or all at once.
    void holdConnects() { _holdConnects = true; }
    void releaseConnect(size_t index);
    void releaseConnects();
    void holdDisconnects() { _holdDisconnects = true; }
    void releaseDisconnects();

    // Calls seen.
    int initializeCalls = 0;
    std::vector<ConnectCall> connectCalls;
    int disconnectCalls = 0;
    int disconnectsRunning = 0;
    std::vector<ThrottleCall> throttleCalls;
    QStringList unusableReports;

    // Sets the status and publishes it.
    void publish(VpnStatus status);

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    void setThrottling(bool enabled, int speedKbps) override;
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    std::optional<QString> getVpnIp() const override;

    VpnStatus status() const override { return _status; }
    BroadcastController<VpnStatus>& statusStream() override { return _statusController; }
    std::optional<QString> lastConnectError() const override { return _lastConnectError; }
    QStringList conflictingAdapters() const override { return _conflictingAdapters; }
    QCoro::Task<void> refreshConflictingAdapters() override;

    QCoro::Task<QString> getPublicIp() override;
    QCoro::Task<void> reportTunnelUnusable(QString code, QString detail) override;
    std::optional<QString> egressVerdict() const override { return egress; }

    ConnectionStats stats{{"bytesIn", 0}, {"bytesOut", 0}, {"downloadSpeed", 0}, {"uploadSpeed", 0}};
    QString publicIp = QStringLiteral("203.0.113.50");
    // What egressVerdict() answers: none before the first check.
    std::optional<QString> egress;

private:
    VpnStatus _status = VpnStatus::disconnected;
    std::optional<QString> _lastConnectError;
    QStringList _conflictingAdapters;
    bool _holdConnects = false;
    bool _holdDisconnects = false;
    std::vector<Async::Completer<>> _heldConnects;
    std::vector<Async::Completer<>> _heldDisconnects;
    BroadcastController<VpnStatus> _statusController;
};
