#pragma once

#include "base/Async.h"
#include "services/tunnel/TunnelFacade.h"

#include <QList>

// A scripted tunnel facade. Status events go out on the stream asynchronously, as the real
// facade's do: a connect that answers true has sent connecting and connected; a refused one
// (the account's policy said no) sends nothing; a disconnect sends disconnecting and
// disconnected. Tests send any other event with emitStatus().
class FakeTunnelFacade final : public TunnelFacade
{
public:
    struct ConnectCall
    {
        Server server;
        ConnectOptions options;
    };

    // Script.
    bool connectAnswer = true;
    // The connect does not answer until releaseConnect().
    bool holdConnect = false;
    // A held connect that is released sends no further events (its attempt is stale).
    bool silentRelease = true;
    Millis connectDelay{0};
    std::optional<QString> lastError;
    QStringList adapters;
    ConnectionStats stats;
    Millis statsDelay{0};
    QString publicIp = QStringLiteral("203.0.113.7");

    // Record.
    QList<ConnectCall> connectCalls;
    int disconnectCalls = 0;
    QStringList unusableReports;
    int initializeCalls = 0;

    // Sends a status as the tunnel service would.
    void emitStatus(VpnStatus status);
    // Answers every held connect.
    void releaseConnect(bool answer);
    int heldConnects() const { return int(_held.size()); }

    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    VpnStatus status() const override { return _status; }
    BroadcastController<VpnStatus>& statusStream() override { return _stream; }
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    QCoro::Task<QString> getPublicIp() override;
    QCoro::Task<void> refreshConflictingAdapters() override { co_return; }
    QStringList conflictingAdapters() const override { return adapters; }
    std::optional<QString> lastConnectError() const override { return lastError; }
    QCoro::Task<void> reportTunnelUnusable(QString detail) override;

private:
    VpnStatus _status = VpnStatus::disconnected;
    BroadcastController<VpnStatus> _stream;
    QList<Async::Completer<bool>> _held;
};
