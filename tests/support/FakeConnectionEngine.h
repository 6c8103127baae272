#pragma once

#include "base/Async.h"
#include "services/engine/ConnectionEngine.h"

#include <QList>
#include <functional>
#include <optional>

// A scripted connection engine for tests that need exact event timing. By default a connect
// emits connecting, then connected, and answers true on the next loop turns; a disconnect
// emits disconnecting and disconnected and answers true. holdConnects() keeps every later
// connect open (after its connecting event) until the test ends it with finishConnect();
// holdDisconnects() does the same for disconnects. States reach listeners asynchronously, as
// the real engine's do.
class FakeConnectionEngine : public ConnectionEngine
{
public:
    QCoro::Task<void> initialize() override;
    QCoro::Task<bool> connect(Server server, ConnectOptions options) override;
    QCoro::Task<bool> disconnect() override;
    void setThrottling(bool enabled, int speedKbps) override { throttleCalls.append({enabled, speedKbps}); }
    QCoro::Task<ConnectionStats> getConnectionStats() override;
    QCoro::Task<void> detectConflictingAdapters() override;

    BroadcastController<V2RayConnectionState>& stateStream() override { return _states; }
    QStringList conflictingAdapters() const override { return adapters; }
    std::optional<QString> lastConnectError() const override { return connectError; }
    std::optional<Server> currentServer() const override { return server; }
    bool chinaRoutesInstalling() const override { return routesInstalling; }
    bool chinaRoutesActive() const override { return routesActive; }

    // --- scripting ---
    void holdConnects(bool hold = true) { _holdConnects = hold; }
    void holdDisconnects(bool hold = true) { _holdDisconnects = hold; }
    // Ends the oldest held connect: emits connected (or error) and answers the result.
    void finishConnect(bool result);
    // Ends the held connect by raising an error.
    void failConnectWith(const QString& error);
    void finishDisconnect();
    int heldConnects() const { return int(_pendingConnects.size()); }
    int heldDisconnects() const { return int(_pendingDisconnects.size()); }
    void emitState(V2RayConnectionState state) { _states.add(state); }

    bool connectResult = true;
    std::optional<QString> initializeError;
    bool hangInitialize = false;
    std::optional<QString> disconnectError;
    ConnectionStats stats{{QStringLiteral("bytesIn"), 0}, {QStringLiteral("bytesOut"), 0}};
    QStringList adapters;
    std::optional<QString> connectError;
    std::optional<Server> server;
    bool routesInstalling = false;
    bool routesActive = false;

    // --- what was asked ---
    int initializeCalls = 0;
    int detectCalls = 0;
    QList<Server> connectCalls;
    QList<ConnectOptions> connectOptions;
    int disconnectCalls = 0;
    QList<std::pair<bool, int>> throttleCalls;

private:
    struct PendingConnect
    {
        Async::Completer<bool> result;
        std::optional<QString> error;
    };

    BroadcastController<V2RayConnectionState> _states;
    bool _holdConnects = false;
    bool _holdDisconnects = false;
    QList<std::shared_ptr<PendingConnect>> _pendingConnects;
    QList<Async::Completer<bool>> _pendingDisconnects;
    Async::Completer<> _initializeHang;
};
