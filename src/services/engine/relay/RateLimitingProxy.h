#pragma once

#include "base/Timings.h"
#include "services/engine/relay/ConnectionWorkers.h"
#include "services/engine/relay/ProxyLog.h"
#include "services/engine/relay/UnfinishedOpenings.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <atomic>
#include <mutex>
#include <vector>

class ConnectionWorker;
class DescriptorListener;
class QTcpSocket;
class ProxyConnection;
class ShapingDrain;

// The loopback SOCKS5 relay between the traffic source (tun2socks, or the HTTP-to-SOCKS
// proxy) and the proxy client's SOCKS inbound. It passes the negotiation through byte for
// byte, answers a UDP ASSOCIATE with a datagram relay of its own, and shapes both directions
// of every connection to the account's speed with two token buckets shared by all of them.
// One object for the process: accepting runs on its event loop; each accepted connection is
// then served whole (its negotiation, its upstream, the data) by one of the worker threads, or
// on this loop when there are none.
class RateLimitingProxy : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis bindRetryPause{500};
        Millis upstreamConnectTimeout{10000};
        // From the accept to the end of the negotiation: a client that takes longer is closed.
        Millis negotiationTimeout{10000};
        // Once the limit below is reached, a connection that has waited this long on its client
        // in all is closed to make room.
        Millis evictableAfter{1000};
        Millis clientCloseStall{500}; // an orderly close gives up after this long without progress
        Millis connectionCloseBound{300};
        Millis allConnectionsCloseBound{1000};
        Millis drainPeriod{10};
    };
    static constexpr int bindAttempts = 6;
    // Connections that wait on their client in the middle of a negotiation (UnfinishedOpenings);
    // at the limit a new one closes the one that has waited longest, past evictableAfter, so
    // clients that never finish cannot keep new ones out.
    static constexpr int negotiatingConnectionLimit = 128;
    // Connections the system holds ready for the accept. Qt's default of 50 overflows under a
    // burst of new clients (many idle ones, or a browser opening dozens at once): the system
    // then drops the handshake and the client waits a second for its retry. Room for a burst
    // of eight times the negotiation limit keeps every client's connect prompt.
    static constexpr int listenBacklog = 8 * negotiatingConnectionLimit;

    static RateLimitingProxy& instance(); // _instance

    RateLimitingProxy(const RateLimitingProxy&) = delete;
    RateLimitingProxy& operator=(const RateLimitingProxy&) = delete;

    // True when listening on the relay port of the current port set; false when six binds
    // failed. True at once while running.
    QCoro::Task<bool> start();
    // Closes every connection and the listener within its bounds; the shaping settings stay.
    QCoro::Task<void> stop();
    // Shaping is on exactly when enabled and speedKbps > 0; both buckets start full.
    // Switching it off sends everything still held back at once, in order.
    void setThrottling(bool enabled, int speedKbps);
    bool isRunning() const { return _running.load(); }

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }
    // The engine points this at its "vpn_log.txt".
    void setLogWriter(ProxyLog::Writer writer) { _logger.setWriter(std::move(writer)); }
    const QString& logTag() const { return _logger.tag(); }
    quint16 listeningPort() const;

    // How many threads serve the connections from the next start on: 0 keeps
    // everything on this thread. ConnectionWorkers::defaultCount() unless set.
    void setWorkerThreads(int count) { _workerThreads = count; }
    int runningWorkerThreads() const { return _workers.count(); }

    // --- shaping state and steps, shared with the connections of every thread; the fields
    // are only touched under the bucket lock, but by tests of this thread while it is idle ---
    bool _shaping = false;
    qint64 _rate = 0; // bytes per second
    double _downloadTokens = 0;
    double _uploadTokens = 0;
    qint64 _lastDownloadRefill = 0; // microseconds on the relay's clock
    qint64 _lastUploadRefill = 0;

    enum class Direction { download, upload };
    struct Tokens
    {
        double download = 0;
        double upload = 0;
    };
    bool isShaping() const;
    double capacity() const;
    qint64 effectivePauseThreshold() const;
    qint64 effectiveResumeThreshold() const;
    qint64 clockMicroseconds() const;
    void refillDownloadTokens();
    void refillUploadTokens();
    // Refills, then takes as many whole tokens as there are, up to `most`; how many it took.
    qint64 takeTokens(Direction direction, qint64 most);
    // Refills, then takes `size` tokens if there are that many whole ones.
    bool takeWholeTokens(Direction direction, qint64 size);
    Tokens refilledTokens();
    Tokens currentTokens() const;

    // Every connection, on whichever thread, in the order of acceptance.
    QList<ProxyConnection*> connections() const;
    // The drain of this thread's connections.
    const QList<ProxyConnection*>& pendingConnections() const;
    int drainCursor() const;
    bool isDrainTimerActive() const;
    void drainPendingConnections();
    ShapingDrain& mainDrain() { return *_mainDrain; }

    // A client socket accepted on this thread, served here.
    void handleConnection(QTcpSocket* socket);
    void removeConnection(ProxyConnection* connection);
    // From any thread: the line is written on this one.
    void log(const QString& message) const;

private:
    RateLimitingProxy(); // _internal

    void _startWorkers();
    QList<ProxyConnection*> _connectionsOfThisThread() const;
    void _flushAllHeldBack();
    void _refill(double& tokens, qint64& stamp);
    void _accept(qintptr descriptor);
    std::shared_ptr<UnfinishedOpenings::Opening> _admit(int worker);
    void _serve(QTcpSocket* socket, const std::shared_ptr<UnfinishedOpenings::Opening>& opening, ShapingDrain& drain,
                ConnectionWorker* books);
    void _serveDescriptor(qintptr descriptor, const std::shared_ptr<UnfinishedOpenings::Opening>& opening,
                          ShapingDrain& drain, ConnectionWorker& books);

    DescriptorListener* _server = nullptr;
    std::atomic<bool> _running = false;
    qint64 _clockOrigin = 0;
    mutable std::mutex _connectionsLock;
    QList<ProxyConnection*> _connections; // in the order of acceptance
    mutable std::mutex _bucketLock;
    std::atomic<bool> _shapingNow = false;
    ShapingDrain* _mainDrain = nullptr;
    std::vector<ShapingDrain*> _workerDrains; // one per worker, living in its thread
    UnfinishedOpenings _negotiating{negotiatingConnectionLimit};
    ConnectionWorkers _workers{this};
    int _workerThreads = ConnectionWorkers::defaultCount();
    Timings _timings;
    ProxyLog _logger{QStringLiteral("RateLimitingProxy")};
};
