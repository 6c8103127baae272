/*
 * Reports a tunnel's start, end and heartbeats to the backend without letting a failure out.
 * Timers start the record and the beats; each report takes token and server from the sources when
 * it runs, makes one bounded call and logs the outcome. The connection id from an accepted start
 * is shared state: heartbeats and the end report send it along, and the end report clears it. A
 * report that finds the tracker destroyed after an await returns without touching its members.
 */
#include "services/tunnel/ConnectionTracker.h"

#include "base/Async.h"
#include "base/LogText.h"
#include "services/backend/ApiService.h"

namespace {
QString messageOf(const Json& answer)
{
    const Json* message = JsonUtil::find(answer, "message");
    if (!message || message->is_null())
        return QStringLiteral("unknown error");
    return message->is_string() ? JsonUtil::toQString(message->get<std::string>()) : JsonUtil::toQString(message->dump());
}

// Strict on type: a missing success key, a 1 or the string "true" all count as failure.
bool succeeded(const Json& answer)
{
    const Json* success = JsonUtil::find(answer, "success");
    return success && success->is_boolean() && success->get<bool>();
}

// Accepts an id sent as a string or as another JSON value: the number 42 becomes "42", and null or
// a missing key becomes nothing.
std::optional<QString> textOf(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return JsonUtil::toQString(value->get<std::string>());
    return JsonUtil::toQString(value->dump());
}

using LogText::errorText;
} // namespace

ConnectionTracker::ConnectionTracker(Sources sources, Log log) : _sources(std::move(sources)), _log(std::move(log))
{
    _connectionRecordTimer.setSingleShot(true);
    _firstHeartbeatTimer.setSingleShot(true);
    QObject::connect(&_connectionRecordTimer, &QTimer::timeout, [this] {
        const std::optional<Server> due = _recordServer;
        const std::optional<Server> current = _sources.currentServer();
        // The tunnel may have closed or moved to another server during the delay; comparing ids
        // keeps a record for the old server from being sent.
        if (due && current && current->id == due->id)
            Async::fireAndForget(notifyConnectionStart(*due));
    });
    QObject::connect(&_heartbeatTimer, &QTimer::timeout, [this] { Async::fireAndForget(sendHeartbeat()); });
    QObject::connect(&_firstHeartbeatTimer, &QTimer::timeout, [this] {
        if (_connectionId || _sources.currentServer())
            Async::fireAndForget(sendHeartbeat());
    });
}

ConnectionTracker::~ConnectionTracker()
{
    *_alive = false;
}

QCoro::Task<std::optional<Json>> ConnectionTracker::boundedCall(std::function<QCoro::Task<Json>(ApiService&)> call,
                                                                Millis bound)
{
    auto client = std::make_shared<ApiService>();
    // Captures nothing on purpose: owner and task are parameters, so they live in this coroutine's
    // frame and remain valid after boundedCall has returned.
    auto keepClient = [](std::shared_ptr<ApiService> owner, QCoro::Task<Json> task) -> QCoro::Task<Json> {
        Json answer = co_await std::move(task);
        owner.reset(); // the client goes only once its call has ended
        co_return answer;
    };
    // The call only borrows the client by reference, so keepClient must hold the client for as
    // long as the task runs.
    QCoro::Task<Json> running = keepClient(client, call(*client));
    co_return co_await Async::withTimeout(std::move(running), bound);
}

void ConnectionTracker::scheduleConnectionRecord(const Server& server)
{
    _connectionRecordTimer.stop();
    _recordServer = server;
    _connectionRecordTimer.start(_timings.connectionRecordDelay);
}

void ConnectionTracker::cancelConnectionRecord()
{
    // Stopping the timer prevents the send; clearing the server leaves nothing behind for it to
    // use.
    _connectionRecordTimer.stop();
    _recordServer.reset();
}

QCoro::Task<void> ConnectionTracker::notifyConnectionStart(Server server)
{
    // Expires when the tracker's own shared pointer is destroyed. It is checked after each await,
    // before a member or the log is used again.
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<QString> token = _sources.token();
    if (!token) {
        _log(QStringLiteral("No auth token available for connection tracking"));
        co_return;
    }
    try {
        const QString deviceId = co_await _sources.deviceId();
        if (alive.expired())
            co_return;
        const QString tokenText = *token;
        const QString serverId = server.id;
        // Captures copies, not the tracker, so the request needs nothing from this object once it
        // is under way.
        auto record = [tokenText, serverId, deviceId](ApiService& api) {
            return api.recordConnect(tokenText, serverId, deviceId);
        };
        const std::optional<Json> answer = co_await boundedCall(record, _timings.backendCallLimit);
        if (alive.expired())
            co_return;
        if (!answer) {
            _log(QStringLiteral("Error tracking connection start: no answer within %1 ms").arg(_timings.backendCallLimit.count()));
            co_return;
        }
        if (succeeded(*answer)) {
            // An accepted answer without an id leaves this empty; heartbeats and the end report
            // then rely on the server id alone.
            _connectionId = textOf(JsonUtil::find(*answer, "connection_id"));
            _log(QStringLiteral("Connection tracked with ID: %1").arg(_connectionId.value_or(QStringLiteral("null"))));
        } else {
            _log(QStringLiteral("Failed to track connection: %1").arg(messageOf(*answer)));
        }
    } catch (const std::exception& error) {
        if (!alive.expired())
            _log(QStringLiteral("Error tracking connection start: %1").arg(errorText(error)));
    }
}

// Must be called while the current server is still known: without a server id nothing is sent,
// even if a connection id exists.
QCoro::Task<void> ConnectionTracker::notifyConnectionEnd()
{
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<Server> server = _sources.currentServer();
    if (!_connectionId && !server) {
        _log(QStringLiteral("No connection ID or server to track disconnection"));
        co_return;
    }
    const std::optional<QString> token = _sources.token();
    if (!token) {
        _log(QStringLiteral("No auth token available for disconnection tracking"));
        co_return;
    }
    if (!server || server->id.isEmpty()) {
        _log(QStringLiteral("No server ID available for disconnection tracking"));
        co_return;
    }
    const QString tokenText = *token;
    const QString serverId = server->id;
    // Copied before the await, so the request and the log line name the same connection.
    const std::optional<QString> connectionId = _connectionId;
    auto record = [tokenText, serverId, connectionId](ApiService& api) {
        return api.recordDisconnect(tokenText, serverId, connectionId);
    };
    try {
        const std::optional<Json> answer = co_await boundedCall(record, _timings.backendCallLimit);
        if (alive.expired())
            co_return;
        if (!answer)
            _log(QStringLiteral("Error tracking disconnection: no answer within %1 ms").arg(_timings.backendCallLimit.count()));
        else if (succeeded(*answer))
            _log(QStringLiteral("Disconnection tracked for server: %1, connection: %2")
                     .arg(serverId, connectionId.value_or(QStringLiteral("null"))));
        else
            _log(QStringLiteral("Failed to track disconnection: %1").arg(messageOf(*answer)));
    } catch (const std::exception& error) {
        if (alive.expired())
            co_return;
        _log(QStringLiteral("Error tracking disconnection: %1").arg(errorText(error)));
    }
    // Reached after success, refusal, time-out or error alike, so there is one attempt per id. The
    // early returns above, for a missing token or server, keep the id.
    _connectionId.reset();
}

void ConnectionTracker::startHeartbeat()
{
    // Stops both timers first, so a second start begins the schedule afresh. Both then count from
    // now: with the default timings the beats come at 30, 120 and 240 s.
    stopHeartbeat();
    _heartbeatTimer.start(_timings.heartbeatInterval);
    _firstHeartbeatTimer.start(_timings.firstHeartbeatDelay);
    _log(QStringLiteral("Heartbeat timer started (interval: 2 minutes, first beat in 30s)"));
}

void ConnectionTracker::stopHeartbeat()
{
    _heartbeatTimer.stop();
    _firstHeartbeatTimer.stop();
}

// Either a connection id or a server is enough for a beat; whichever is missing is passed as
// nothing. Without a token it ends silently.
QCoro::Task<void> ConnectionTracker::sendHeartbeat()
{
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<Server> server = _sources.currentServer();
    if (!_connectionId && !server)
        co_return;
    const std::optional<QString> token = _sources.token();
    if (!token)
        co_return;
    const QString tokenText = *token;
    const std::optional<QString> connectionId = _connectionId;
    const std::optional<QString> serverId = server ? std::optional<QString>(server->id) : std::nullopt;
    auto beat = [tokenText, connectionId, serverId](ApiService& api) {
        return api.sendHeartbeat(tokenText, connectionId, serverId);
    };
    try {
        const std::optional<Json> answer = co_await boundedCall(beat, _timings.backendCallLimit);
        if (alive.expired())
            co_return;
        // A refused beat is not logged; only success, time-out and errors leave a line.
        if (answer && succeeded(*answer))
            _log(QStringLiteral("Heartbeat sent successfully"));
        else if (!answer)
            _log(QStringLiteral("Error sending heartbeat: no answer within %1 ms").arg(_timings.backendCallLimit.count()));
    } catch (const std::exception& error) {
        if (!alive.expired())
            _log(QStringLiteral("Error sending heartbeat: %1").arg(errorText(error)));
    }
}
