#include "services/engine/relay/RateLimitingProxy.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/ConnectionWorker.h"
#include "services/engine/relay/DescriptorListener.h"
#include "services/engine/relay/ProxyConnection.h"
#include "services/engine/relay/ShapingDrain.h"
#include "services/engine/relay/ShapingFigures.h"

#include <QPointer>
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

RateLimitingProxy::RateLimitingProxy()
    : _clockOrigin(Clock::current().monotonicMicroseconds()), _mainDrain(new ShapingDrain(*this))
{
    _mainDrain->setParent(this);
}

quint16 RateLimitingProxy::listeningPort() const
{
    return _server ? _server->serverPort() : 0;
}

void RateLimitingProxy::log(const QString& message) const
{
    if (QThread::currentThread() == thread()) {
        _logger.write(message);
        return;
    }
    QMetaObject::invokeMethod(const_cast<RateLimitingProxy*>(this), [this, message] { _logger.write(message); },
                              Qt::QueuedConnection);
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
        auto* server = new DescriptorListener(this);
        server->setListenBacklogSize(listenBacklog);
        // Loopback only, and exclusive: the relay's port is never shared with another listener.
        if (server->listen(QHostAddress::LocalHost, quint16(LocalPortSet::current().rateLimitPort()))) {
            _server = server;
            _startWorkers();
            _running = true;
            connect(server, &DescriptorListener::accepted, this, &RateLimitingProxy::_accept);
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

void RateLimitingProxy::_startWorkers()
{
    // Every thread, also one the pool adds later, drains the connections it carries.
    _workers.setOnStarted([this](int index) {
        auto* drain = new ShapingDrain(*this);
        _workers.attach(drain, index);
        _workerDrains.push_back(drain);
    });
    _workerDrains.clear(); // those of an earlier start went with its threads
    _workers.start(std::max(0, _workerThreads));
}

// Only the descriptor is taken here: the worker makes the socket, opens the upstream and
// negotiates, so that a crowd of new clients costs this loop no more than their accepts.
void RateLimitingProxy::_accept(qintptr descriptor)
{
    if (_workers.count() == 0) {
        auto* socket = new QTcpSocket();
        if (socket->setSocketDescriptor(descriptor))
            handleConnection(socket);
        else
            delete socket;
        return;
    }
    const int worker = _workers.next();
    // Read here: the pool's list of drains only changes on this thread.
    ShapingDrain* drain = _workerDrains[size_t(worker)];
    _workers.post(worker, [this, descriptor, opening = _admit(worker), drain](ConnectionWorker& books) {
        _serveDescriptor(descriptor, opening, *drain, books);
    });
}

void RateLimitingProxy::_serveDescriptor(qintptr descriptor,
                                         const std::shared_ptr<UnfinishedOpenings::Opening>& opening,
                                         ShapingDrain& drain, ConnectionWorker& books)
{
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        opening->finished = true;
        delete socket;
        return;
    }
    if (!_running) { // stopped while the hand-over was on its way
        opening->finished = true;
        socket->abort();
        delete socket;
        return;
    }
    _serve(socket, opening, drain, &books);
}

void RateLimitingProxy::handleConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    if (!_running) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    _serve(socket, _admit(-1), *_mainDrain, nullptr);
}

// Not logged: a flood of such clients would otherwise fill the log as well.
std::shared_ptr<UnfinishedOpenings::Opening> RateLimitingProxy::_admit(int worker)
{
    return _negotiating.admit(worker, _timings.evictableAfter, [this](const std::shared_ptr<UnfinishedOpenings::Opening>& oldest) {
        const auto closeIfStillNegotiating = [oldest] {
            if (auto* connection = qobject_cast<ProxyConnection*>(oldest->connection.data());
                connection && !oldest->finished)
                connection->close();
        };
        if (oldest->worker < 0)
            closeIfStillNegotiating();
        else
            _workers.post(oldest->worker, [closeIfStillNegotiating](ConnectionWorker&) { closeIfStillNegotiating(); });
    });
}

// On the thread that serves the connection from here to its close.
void RateLimitingProxy::_serve(QTcpSocket* socket, const std::shared_ptr<UnfinishedOpenings::Opening>& opening,
                               ShapingDrain& drain, ConnectionWorker* books)
{
    auto* connection = new ProxyConnection(socket, *this, drain, opening);
    opening->connection = connection;
    {
        const std::lock_guard lock(_connectionsLock);
        _connections.append(connection);
    }
    if (books)
        books->track(connection);
    connection->start();
}

QList<ProxyConnection*> RateLimitingProxy::connections() const
{
    const std::lock_guard lock(_connectionsLock);
    return _connections;
}

// A worker's connection leaves the list before it can be deleted, so while the lock is held
// the list holds none that is gone; only this thread's may be used after it is released.
QList<ProxyConnection*> RateLimitingProxy::_connectionsOfThisThread() const
{
    const std::lock_guard lock(_connectionsLock);
    QList<ProxyConnection*> own;
    for (ProxyConnection* connection : _connections) {
        if (connection->thread() == thread())
            own.append(connection);
    }
    return own;
}

void RateLimitingProxy::removeConnection(ProxyConnection* connection)
{
    const std::lock_guard lock(_connectionsLock);
    _connections.removeOne(connection);
}

QCoro::Task<void> RateLimitingProxy::stop()
{
    if (!_running && !_server && connections().isEmpty() && _workers.count() == 0)
        co_return;
    _running = false;
    _mainDrain->clear();
    _negotiating.clear();

    // This thread's connections; the workers close theirs at the same time, each in its own.
    std::vector<QPointer<ProxyConnection>> watched;
    std::vector<QCoro::Task<void>> closes;
    for (ProxyConnection* connection : _connectionsOfThisThread()) {
        watched.emplace_back(connection);
        closes.push_back(closeWithin(connection->whenClosed(), _timings.connectionCloseBound));
        connection->close();
    }
    QCoro::Task<void> workersClosed = _workers.closeAll(
        [](QObject* object) {
            if (auto* connection = qobject_cast<ProxyConnection*>(object))
                connection->close();
        },
        _timings.allConnectionsCloseBound);
    co_await Async::whenAll(std::move(closes), _timings.allConnectionsCloseBound);
    // Past the bounds nothing waits for a slow peer any more.
    for (const QPointer<ProxyConnection>& connection : watched) {
        if (connection)
            connection->abortNow();
    }
    co_await std::move(workersClosed);
    _workers.shutDown();
    _workerDrains.clear();
    if (_server) {
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
}

// ---------------------------------------------------------------- shaping figures

void RateLimitingProxy::setThrottling(bool enabled, int speedKbps)
{
    bool switchedOff = false;
    {
        const std::lock_guard lock(_bucketLock);
        const bool wasShaping = _shaping;
        _shaping = enabled && speedKbps > 0;
        _rate = ShapingFigures::rateFor(speedKbps);
        _downloadTokens = ShapingFigures::capacity(_rate);
        _uploadTokens = _downloadTokens;
        _lastDownloadRefill = clockMicroseconds();
        _lastUploadRefill = _lastDownloadRefill;
        switchedOff = wasShaping && !_shaping;
        _shapingNow.store(_shaping, std::memory_order_release);
    }
    if (switchedOff)
        _flushAllHeldBack();
}

// Read for every chunk of the unshaped path: a copy of the flag without the lock.
bool RateLimitingProxy::isShaping() const
{
    return _shapingNow.load(std::memory_order_acquire);
}

double RateLimitingProxy::capacity() const
{
    const std::lock_guard lock(_bucketLock);
    return ShapingFigures::capacity(_rate);
}

qint64 RateLimitingProxy::effectivePauseThreshold() const
{
    const std::lock_guard lock(_bucketLock);
    return ShapingFigures::pauseThreshold(_shaping, _rate);
}

qint64 RateLimitingProxy::effectiveResumeThreshold() const
{
    return ShapingFigures::resumeThreshold(effectivePauseThreshold());
}

qint64 RateLimitingProxy::clockMicroseconds() const
{
    return Clock::current().monotonicMicroseconds() - _clockOrigin;
}

// Under the bucket lock.
void RateLimitingProxy::_refill(double& tokens, qint64& stamp)
{
    const qint64 now = clockMicroseconds();
    const qint64 elapsed = now - stamp;
    if (elapsed <= 0)
        return;
    tokens = std::clamp(tokens + double(_rate) * double(elapsed) / 1e6, 0.0, ShapingFigures::capacity(_rate));
    stamp = now;
}

void RateLimitingProxy::refillDownloadTokens()
{
    const std::lock_guard lock(_bucketLock);
    _refill(_downloadTokens, _lastDownloadRefill);
}

void RateLimitingProxy::refillUploadTokens()
{
    const std::lock_guard lock(_bucketLock);
    _refill(_uploadTokens, _lastUploadRefill);
}

qint64 RateLimitingProxy::takeTokens(Direction direction, qint64 most)
{
    const std::lock_guard lock(_bucketLock);
    double& tokens = direction == Direction::download ? _downloadTokens : _uploadTokens;
    _refill(tokens, direction == Direction::download ? _lastDownloadRefill : _lastUploadRefill);
    const qint64 taken = std::clamp<qint64>(qint64(std::floor(tokens)), 0, std::max<qint64>(most, 0));
    tokens -= double(taken);
    return taken;
}

bool RateLimitingProxy::takeWholeTokens(Direction direction, qint64 size)
{
    const std::lock_guard lock(_bucketLock);
    double& tokens = direction == Direction::download ? _downloadTokens : _uploadTokens;
    _refill(tokens, direction == Direction::download ? _lastDownloadRefill : _lastUploadRefill);
    if (qint64(std::floor(tokens)) < size)
        return false;
    tokens -= double(size);
    return true;
}

RateLimitingProxy::Tokens RateLimitingProxy::refilledTokens()
{
    const std::lock_guard lock(_bucketLock);
    _refill(_downloadTokens, _lastDownloadRefill);
    _refill(_uploadTokens, _lastUploadRefill);
    return {_downloadTokens, _uploadTokens};
}

RateLimitingProxy::Tokens RateLimitingProxy::currentTokens() const
{
    const std::lock_guard lock(_bucketLock);
    return {_downloadTokens, _uploadTokens};
}

// ---------------------------------------------------------------- the drain

const QList<ProxyConnection*>& RateLimitingProxy::pendingConnections() const
{
    return _mainDrain->pending();
}

int RateLimitingProxy::drainCursor() const
{
    return _mainDrain->cursor();
}

bool RateLimitingProxy::isDrainTimerActive() const
{
    return _mainDrain->isTimerActive();
}

void RateLimitingProxy::drainPendingConnections()
{
    _mainDrain->drainPendingConnections();
}

// Each thread sends what its own connections hold back; the drains forget them first, as
// the connections no longer wait.
void RateLimitingProxy::_flushAllHeldBack()
{
    _mainDrain->clear();
    for (ProxyConnection* connection : _connectionsOfThisThread())
        connection->flushHeldBack();
    for (ShapingDrain* drain : _workerDrains)
        QMetaObject::invokeMethod(drain, &ShapingDrain::clear, Qt::QueuedConnection);
    _workers.forEachConnection([](QObject* object) {
        if (auto* connection = qobject_cast<ProxyConnection*>(object))
            connection->flushHeldBack();
    });
}
