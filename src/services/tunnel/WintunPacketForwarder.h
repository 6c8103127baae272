#pragma once

#include "base/Timings.h"
#include "platform/IWintun.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QUdpSocket;

// The tunnel's own packet path: one Wintun adapter with its session, and a UDP socket towards
// the server. Each IP packet Windows routes into the adapter leaves as the payload of one
// datagram; each datagram from the server (checked by address and port) goes back into the
// adapter as one packet. That is the server's wire format and stays as it is: plain UDP, no
// header, no encryption of its own.
//
// A token bucket limits both directions while throttling is on. The adapter is polled, one
// packet per tick; the socket reader pauses instead of dropping when the bucket runs low.
class WintunPacketForwarder : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString& message)>;

    struct Timings
    {
        Millis readerPeriod{10};
        Millis socketPause{50};
    };

    static constexpr std::uint32_t ringCapacity = 4194304; // 4 MiB
    static constexpr double throttleThreshold = 1024;
    static QString adapterName() { return QStringLiteral("Quorvia"); }
    // Windows shows the adapter's description as "<type> Tunnel".
    static QString tunnelType() { return QStringLiteral("Owl"); }

    explicit WintunPacketForwarder(Log log);
    ~WintunPacketForwarder() override;

    void setWintun(std::shared_ptr<IWintun> wintun) { _wintun = std::move(wintun); }
    void setTimings(Timings timings) { _timings = timings; }

    // Each answers the failure text, or nothing on success.
    std::optional<QString> createAdapter();
    std::optional<QString> startSession();
    std::optional<QString> bindSocket();

    // A socket, an adapter or a session of an earlier attempt is still held.
    bool holdsResources() const;
    // Lets go of everything without a word (failures ignored), before a new attempt.
    void forceRelease();

    // _startAndroidStyleForwarding: both readers towards the server's address and port.
    void start(const QHostAddress& server, quint16 port);
    // Clears the forwarding flag and cancels the reader and resume timers.
    void stop();
    // Socket, session and adapter, in that order, each failure logged.
    void release();

    // The rate alone (kbit/s to bytes per second), on whichever path the tunnel runs.
    void setThrottleRate(bool enabled, int speedKbps);
    // The rate, and on this path a full bucket and a paused socket reader resumed.
    void setThrottling(bool enabled, int speedKbps);

    // _startTrafficTracking, trackBytesIn, trackBytesOut.
    void resetCounters();
    void trackBytesIn(qint64 bytes) { _bytesIn += bytes; }
    void trackBytesOut(qint64 bytes) { _bytesOut += bytes; }
    qint64 bytesIn() const { return _bytesIn; }
    qint64 bytesOut() const { return _bytesOut; }

    bool isForwarding() const { return _isForwarding; }
    bool throttlingEnabled() const { return _throttlingEnabled; }
    qint64 throttleBytesPerSecond() const { return _throttleBytesPerSecond; }
    double bucketBytes() const { return _bucketBytes; }
    bool socketPaused() const { return _socketPaused; }
    quint16 localPort() const;
    WintunAdapterHandle adapterHandle() const { return _adapterHandle; }
    WintunSessionHandle sessionHandle() const { return _sessionHandle; }

signals:
    void adapterReaderTicked();
    void socketReaderPaused();
    void socketReaderResumed();

private:
    bool throttleActive() const { return _throttlingEnabled && _throttleBytesPerSecond > 0; }
    void refillBucket();
    void _startTunReader();
    void _startSocketReader();
    void adapterTick();
    void readDatagrams();
    void pauseSocketReader();
    void resumeSocketReader();
    void closeSocket();

    Log _log;
    Timings _timings;
    std::shared_ptr<IWintun> _wintun;
    WintunAdapterHandle _adapterHandle = nullptr;
    WintunSessionHandle _sessionHandle = nullptr;
    std::unique_ptr<QUdpSocket> _udpSocket;
    QMetaObject::Connection _socketSubscription;
    // Made once and only stopped: either may be cancelled from inside its own timeout.
    QTimer* _tunReadTimer = nullptr;
    QTimer* _resumeTimer = nullptr;
    QHostAddress _server;
    quint16 _serverPort = 0;
    bool _isForwarding = false;
    bool _throttlingEnabled = false;
    qint64 _throttleBytesPerSecond = 0;
    double _bucketBytes = 0;
    qint64 _bucketRefilledAtMs = 0;
    bool _socketPaused = false;
    qint64 _bytesIn = 0;
    qint64 _bytesOut = 0;
};
