#include "services/engine/relay/RateLimitingProxy.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/ShapingFigures.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
QCoro::Task<void> closeWithin(QCoro::Task<void> closed, Millis bound)
{
    co_await Async::withTimeout(std::move(closed), bound);
}
} // namespace

RateLimitingProxy& RateLimitingProxy::instance()
{
    static RateLimitingProxy* _instance = new RateLimitingProxy(); // lives until the process ends
    return *_instance;
}

RateLimitingProxy::RateLimitingProxy() : _clockOrigin(Clock::current().monotonicMicroseconds())
{
    connect(&_drainTimer, &QTimer::timeout, this, &RateLimitingProxy::_onDrainTick);
}

quint16 RateLimitingProxy::listeningPort() const
{
    return _server ? _server->serverPort() : 0;
}

// ---------------------------------------------------------------- start and stop

QCoro::Task<bool> RateLimitingProxy::start()
{
    if (_running)
        co_return true;
    if (_server) {
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
    for (int attempt = 1; attempt <= bindAttempts; ++attempt) {
        auto* server = new QTcpServer(this);
        // Loopback only, and exclusive: the relay's port is never shared with another listener.
        if (server->listen(QHostAddress::LocalHost, quint16(LocalPortSet::current().rateLimitPort()))) {
            _server = server;
            _running = true;
            connect(server, &QTcpServer::newConnection, this, &RateLimitingProxy::_acceptPending);
            co_return true;
        }
        delete server;
        if (attempt < bindAttempts)
            co_await Async::sleep(_timings.bindRetryPause);
        if (_running) // another start won meanwhile
            co_return true;
    }
    _running = false;
    co_return false;
}

void RateLimitingProxy::_acceptPending()
{
    while (_server && _server->hasPendingConnections())
        _handleConnection(_server->nextPendingConnection());
}

void RateLimitingProxy::_handleConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    if (!_running) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    _makeRoomForNegotiation();
    auto* connection = new _ProxyConnection(socket, *this);
    _connections.append(connection);
    connection->start();
}

void RateLimitingProxy::_makeRoomForNegotiation()
{
    int negotiating = 0;
    _ProxyConnection* oldest = nullptr;
    for (_ProxyConnection* connection : std::as_const(_connections)) {
        if (!connection->isNegotiating())
            continue;
        if (!oldest)
            oldest = connection;
        ++negotiating;
    }
    // Not logged: a flood of such clients would otherwise fill the log as well.
    if (negotiating >= negotiatingConnectionLimit && oldest)
        oldest->close();
}

void RateLimitingProxy::_removeConnection(_ProxyConnection* connection)
{
    _connections.removeOne(connection);
}

QCoro::Task<void> RateLimitingProxy::stop()
{
    if (!_running && !_server && _connections.isEmpty())
        co_return;
    _running = false;
    _stopDrainTimer();
    _pending.clear();
    _drainScheduled = false;

    const QList<_ProxyConnection*> closing = std::exchange(_connections, {});
    std::vector<QPointer<_ProxyConnection>> watched;
    std::vector<QCoro::Task<void>> closes;
    for (_ProxyConnection* connection : closing) {
        watched.emplace_back(connection);
        closes.push_back(closeWithin(connection->whenClosed(), _timings.connectionCloseBound));
        connection->close();
    }
    co_await Async::whenAll(std::move(closes), _timings.allConnectionsCloseBound);
    // Past the bounds nothing waits for a slow peer any more.
    for (const QPointer<_ProxyConnection>& connection : watched) {
        if (connection)
            connection->abortNow();
    }
    if (_server) {
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
}

// ---------------------------------------------------------------- shaping figures

void RateLimitingProxy::setThrottling(bool enabled, int speedKbps)
{
    const bool wasShaping = _shaping;
    _shaping = enabled && speedKbps > 0;
    _rate = ShapingFigures::rateFor(speedKbps);
    _downloadTokens = _capacity();
    _uploadTokens = _capacity();
    _lastDownloadRefill = _clockMicroseconds();
    _lastUploadRefill = _lastDownloadRefill;
    if (wasShaping && !_shaping)
        _flushAllHeldBack();
}

double RateLimitingProxy::_capacity() const
{
    return ShapingFigures::capacity(_rate);
}

qint64 RateLimitingProxy::_effectivePauseThreshold() const
{
    return ShapingFigures::pauseThreshold(_shaping, _rate);
}

qint64 RateLimitingProxy::_effectiveResumeThreshold() const
{
    return ShapingFigures::resumeThreshold(_effectivePauseThreshold());
}

qint64 RateLimitingProxy::_clockMicroseconds() const
{
    return Clock::current().monotonicMicroseconds() - _clockOrigin;
}

namespace {
void refill(double& tokens, qint64& stamp, qint64 now, qint64 rate, double capacity)
{
    const qint64 elapsed = now - stamp;
    if (elapsed <= 0)
        return;
    tokens = std::clamp(tokens + double(rate) * double(elapsed) / 1e6, 0.0, capacity);
    stamp = now;
}
} // namespace

void RateLimitingProxy::_refillDownloadTokens()
{
    refill(_downloadTokens, _lastDownloadRefill, _clockMicroseconds(), _rate, _capacity());
}

void RateLimitingProxy::_refillUploadTokens()
{
    refill(_uploadTokens, _lastUploadRefill, _clockMicroseconds(), _rate, _capacity());
}

// ---------------------------------------------------------------- the drain

void RateLimitingProxy::_scheduleGlobalDrain(_ProxyConnection* connection)
{
    if (!_shaping || !_running || connection->isClosed())
        return;
    if (!_pending.contains(connection))
        _pending.append(connection);
    if (!_drainTimer.isActive() && !_drainScheduled) {
        _drainScheduled = true;
        QMetaObject::invokeMethod(this, &RateLimitingProxy::_runScheduledDrain, Qt::QueuedConnection);
    }
}

void RateLimitingProxy::_runScheduledDrain()
{
    _drainScheduled = false;
    _drainPendingConnections();
    if (_pending.isEmpty()) {
        _stopDrainTimer();
        return;
    }
    if (!_drainTimer.isActive())
        _drainTimer.start(_timings.drainPeriod);
}

void RateLimitingProxy::_onDrainTick()
{
    if (_shaping && _running && !_pending.isEmpty()) {
        _drainPendingConnections();
        if (_pending.isEmpty())
            _stopDrainTimer();
        return;
    }
    _stopDrainTimer();
}

void RateLimitingProxy::_stopDrainTimer()
{
    _drainTimer.stop();
    _drainCursor = 0;
}

void RateLimitingProxy::_unscheduleGlobalDrain(_ProxyConnection* connection)
{
    _pending.removeOne(connection);
    if (_pending.isEmpty())
        _stopDrainTimer();
}

void RateLimitingProxy::_drainPendingConnections()
{
    if (_pending.isEmpty())
        return;
    _refillDownloadTokens();
    _refillUploadTokens();
    for (int round = 0; round < ShapingFigures::maxRoundsPerDrain && !_pending.isEmpty(); ++round) {
        const double before = _downloadTokens + _uploadTokens;
        const QList<_ProxyConnection*> list = _pending;
        const int n = int(list.size());
        const int start = _drainCursor % n;
        const ShapingFigures::DrainRound plan = ShapingFigures::planRound(_downloadTokens, _uploadTokens, n);
        for (int j = 0; j < plan.slotCount; ++j) {
            _ProxyConnection* connection = list[(start + j) % n];
            if (!connection->isClosed())
                connection->_drainPendingData(plan.downloadBudget, plan.uploadBudget);
            if (connection->isClosed() || !connection->hasWaitingData())
                _pending.removeOne(connection);
        }
        _drainCursor = (_drainCursor + plan.slotCount) % n;
        const double progress = std::abs(before - (_downloadTokens + _uploadTokens));
        if (progress < 0.5 || (_downloadTokens < 1 && _uploadTokens < 1))
            break;
    }
}

void RateLimitingProxy::_flushAllHeldBack()
{
    _stopDrainTimer();
    _pending.clear();
    for (_ProxyConnection* connection : QList<_ProxyConnection*>(_connections))
        connection->_flushHeldBack();
}
