#pragma once

#include "base/Timings.h"
#include "services/engine/relay/ProxyLog.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

class QTcpServer;
class QTcpSocket;
class _ProxyConnection;

// The loopback SOCKS5 relay between the traffic source (tun2socks, or the HTTP-to-SOCKS
// proxy) and the proxy client's SOCKS inbound. It passes the negotiation through byte for
// byte, answers a UDP ASSOCIATE with a datagram relay of its own, and shapes both directions
// of every connection to the account's speed with two token buckets shared by all of them.
// One object for the process; everything runs on the event loop.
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
        Millis clientCloseStall{500}; // an orderly close gives up after this long without progress
        Millis connectionCloseBound{300};
        Millis allConnectionsCloseBound{1000};
        Millis drainPeriod{10};
    };
    static constexpr int bindAttempts = 6;
    // Connections still negotiating at once; one more closes the oldest of them, so clients
    // that never finish cannot keep new ones out.
    static constexpr int negotiatingConnectionLimit = 128;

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
    bool isRunning() const { return _running; }

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }
    // The engine points this at its "vpn_log.txt".
    void setLogWriter(ProxyLog::Writer writer) { _logger.setWriter(std::move(writer)); }
    const QString& logTag() const { return _logger.tag(); }
    quint16 listeningPort() const;

    // --- shaping state and steps, shared with the connections ---
    bool _shaping = false;
    qint64 _rate = 0; // bytes per second
    double _downloadTokens = 0;
    double _uploadTokens = 0;
    qint64 _lastDownloadRefill = 0; // microseconds on the relay's clock
    qint64 _lastUploadRefill = 0;

    double _capacity() const;
    qint64 _effectivePauseThreshold() const;
    qint64 _effectiveResumeThreshold() const;
    qint64 _clockMicroseconds() const;
    void _refillDownloadTokens();
    void _refillUploadTokens();

    const QList<_ProxyConnection*>& connections() const { return _connections; }
    const QList<_ProxyConnection*>& pendingConnections() const { return _pending; }
    int _drainCursor = 0;
    bool _drainScheduled = false;
    bool isDrainTimerActive() const { return _drainTimer.isActive(); }

    void _handleConnection(QTcpSocket* socket);
    void _removeConnection(_ProxyConnection* connection);
    void _scheduleGlobalDrain(_ProxyConnection* connection);
    void _unscheduleGlobalDrain(_ProxyConnection* connection);
    void _drainPendingConnections();
    void _log(const QString& message) const { _logger.write(message); }

private:
    RateLimitingProxy(); // _internal

    void _runScheduledDrain();
    void _onDrainTick();
    void _stopDrainTimer();
    void _flushAllHeldBack();
    void _acceptPending();
    void _makeRoomForNegotiation();

    QTcpServer* _server = nullptr;
    bool _running = false;
    qint64 _clockOrigin = 0;
    QList<_ProxyConnection*> _connections; // in the order of acceptance
    QList<_ProxyConnection*> _pending;     // in the order first added
    QTimer _drainTimer;
    Timings _timings;
    ProxyLog _logger{QStringLiteral("RateLimitingProxy")};
};
