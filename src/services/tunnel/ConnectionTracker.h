#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "models/Server.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class ApiService;

// What the backend hears of a tunnel: the connection record 20 s after it came up, its end
// at disconnect, and heartbeats (one 30 s after the tunnel came up, then every 120 s). Every
// call runs on a new backend client, bounded; no failure reaches the tunnel.
class ConnectionTracker
{
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis connectionRecordDelay{20000};
        Millis firstHeartbeatDelay{30000};
        Millis heartbeatInterval{120000};
        Millis backendCallLimit{10000};
    };

    struct Sources
    {
        // The session token, or nothing.
        std::function<std::optional<QString>()> token;
        std::function<QCoro::Task<QString>()> deviceId;
        // The server of the tunnel that is up, or nothing.
        std::function<std::optional<Server>()> currentServer;
    };

    ConnectionTracker(Sources sources, Log log);
    ~ConnectionTracker();

    void setTimings(Timings timings) { _timings = timings; }

    const std::optional<QString>& connectionId() const { return _connectionId; }

    // Replaces the pending record by one for this server, sent only when the timer fires while
    // that server is still the current one.
    void scheduleConnectionRecord(const Server& server);
    void cancelConnectionRecord();
    bool connectionRecordPending() const { return _connectionRecordTimer.isActive(); }

    QCoro::Task<void> notifyConnectionStart(Server server);
    QCoro::Task<void> notifyConnectionEnd();

    void startHeartbeat();
    void stopHeartbeat();
    bool heartbeatRunning() const { return _heartbeatTimer.isActive() || _firstHeartbeatTimer.isActive(); }
    QCoro::Task<void> sendHeartbeat();

    // Runs one backend call on a client of its own, which lives until the call has ended even
    // when the bound gave up on it first. Nothing on time-out; the call's error propagates.
    static QCoro::Task<std::optional<Json>> boundedCall(std::function<QCoro::Task<Json>(ApiService&)> call, Millis bound);

private:
    Sources _sources;
    Log _log;
    Timings _timings;
    std::optional<QString> _connectionId;
    std::optional<Server> _recordServer;
    QTimer _connectionRecordTimer;
    QTimer _heartbeatTimer;
    QTimer _firstHeartbeatTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
