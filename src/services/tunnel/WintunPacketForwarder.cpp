/*
 * Moves IP packets between a Wintun session and a UDP socket, driven by Qt timers and the socket's
 * readyRead signal. A caller makes the adapter, then the session on it, binds the socket, and then
 * calls start; stop halts the readers but keeps the handles, which release or forceRelease let go.
 * Outbound packets are polled by adapterTick, inbound datagrams are drained by readDatagrams, and
 * both draw on the same byte bucket. When the bucket runs low the socket reader pauses itself and
 * a single-shot timer wakes it.
 */
#include "services/tunnel/WintunPacketForwarder.h"

#include "base/Clock.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>

WintunPacketForwarder::WintunPacketForwarder(Log log)
    : _log(std::move(log)), _tunReadTimer(new QTimer(this)), _resumeTimer(new QTimer(this))
{
    QObject::connect(_tunReadTimer, &QTimer::timeout, this, &WintunPacketForwarder::adapterTick);
    _resumeTimer->setSingleShot(true);
    QObject::connect(_resumeTimer, &QTimer::timeout, this, [this] {
        // setThrottling may already have resumed the reader while this timer was still running, in
        // which case there is nothing left to do.
        if (_socketPaused)
            resumeSocketReader();
    });
}

WintunPacketForwarder::~WintunPacketForwarder()
{
    // Stopping first clears the forwarding flag and both timers, so no reader works on handles
    // that forceRelease is about to close.
    stop();
    forceRelease();
}

std::optional<QString> WintunPacketForwarder::createAdapter()
{
    std::uint32_t lastError = 0;
    // With no library set the handle stays null and lastError stays 0, so the caller gets the
    // failure text ending in 0.
    if (_wintun)
        _adapterHandle = _wintun->createAdapter(adapterName().toStdU16String(), tunnelType().toStdU16String(), &lastError);
    if (!_adapterHandle)
        return QStringLiteral("Failed to create VPN interface: %1").arg(lastError);
    return std::nullopt;
}

std::optional<QString> WintunPacketForwarder::startSession()
{
    std::uint32_t lastError = 0;
    // Needs the handle from createAdapter, since the session and its ring belong to that adapter.
    if (_wintun)
        _sessionHandle = _wintun->startSession(_adapterHandle, ringCapacity, &lastError);
    if (!_sessionHandle)
        return QStringLiteral("Failed to start VPN session: %1").arg(lastError);
    return std::nullopt;
}

std::optional<QString> WintunPacketForwarder::bindSocket()
{
    closeSocket();
    auto socket = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose a free port, which localPort then reports. The socket becomes
    // a member only once bound, so a failed bind leaves none held.
    if (!socket->bind(QHostAddress::AnyIPv4, 0))
        return QStringLiteral("Failed to bind UDP socket: %1").arg(socket->errorString());
    _udpSocket = std::move(socket);
    return std::nullopt;
}

bool WintunPacketForwarder::holdsResources() const
{
    return _udpSocket || _socketSubscription || _adapterHandle || _sessionHandle;
}

void WintunPacketForwarder::forceRelease()
{
    closeSocket();
    if (_wintun) {
        // The session runs on the adapter, so it ends before the adapter is closed.
        _wintun->endSession(_sessionHandle);
        _wintun->closeAdapter(_adapterHandle);
    }
    _sessionHandle = nullptr;
    _adapterHandle = nullptr;
}

void WintunPacketForwarder::closeSocket()
{
    QObject::disconnect(_socketSubscription);
    _socketSubscription = {};
    if (_udpSocket)
        _udpSocket->close();
    _udpSocket.reset();
}

void WintunPacketForwarder::start(const QHostAddress& server, quint16 port)
{
    // The server's address, port and the flag are set before the readers start, because both
    // readers check or use them on their first call.
    _server = server;
    _serverPort = port;
    _isForwarding = true;
    _startTunReader();
    _startSocketReader();
    _log(QStringLiteral("Packet forwarding started"));
}

void WintunPacketForwarder::stop()
{
    // The flag also makes readDatagrams return at once if readyRead still arrives, since the
    // socket subscription stays until release.
    _isForwarding = false;
    _tunReadTimer->stop();
    _resumeTimer->stop();
}

void WintunPacketForwarder::release()
{
    // Disconnecting a Qt signal cannot hang, so the subscription goes at once.
    QObject::disconnect(_socketSubscription);
    _socketSubscription = {};
    if (_udpSocket) {
        _udpSocket->close();
        _udpSocket.reset();
    }
    if (_sessionHandle) {
        if (_wintun)
            _wintun->endSession(_sessionHandle);
        else
            _log(QStringLiteral("Error ending Wintun session: the Wintun library is not loaded"));
        // Cleared even when the library was absent, so a second release finds nothing to end.
        _sessionHandle = nullptr;
    }
    if (_adapterHandle) {
        if (_wintun)
            _wintun->closeAdapter(_adapterHandle);
        else
            _log(QStringLiteral("Error closing Wintun adapter: the Wintun library is not loaded"));
        _adapterHandle = nullptr;
    }
}

void WintunPacketForwarder::setThrottleRate(bool enabled, int speedKbps)
{
    _throttlingEnabled = enabled;
    // Widened before multiplying so a large rate cannot overflow an int: 8000 kbit/s gives 8000 *
    // 1000 / 8 = 1000000 bytes per second. A rate of 0 makes throttleActive false, which means no
    // limit.
    _throttleBytesPerSecond = qint64(speedKbps) * 1000 / 8;
}

void WintunPacketForwarder::setThrottling(bool enabled, int speedKbps)
{
    setThrottleRate(enabled, speedKbps);
    if (enabled) {
        // The bucket starts with one second's worth of bytes, and the refill time is set to now so
        // that earlier idle time earns nothing extra.
        _bucketBytes = double(_throttleBytesPerSecond);
        _bucketRefilledAtMs = Clock::current().nowMilliseconds();
        _log(QStringLiteral("Throttling set to true at %1 Kbps (%2 B/s)").arg(speedKbps).arg(_throttleBytesPerSecond));
    } else {
        _log(QStringLiteral("Throttling disabled"));
    }
    if (_socketPaused)
        resumeSocketReader();
}

void WintunPacketForwarder::resetCounters()
{
    _bytesIn = 0;
    _bytesOut = 0;
}

quint16 WintunPacketForwarder::localPort() const
{
    return _udpSocket ? _udpSocket->localPort() : 0;
}

void WintunPacketForwarder::refillBucket()
{
    const qint64 now = Clock::current().nowMilliseconds();
    // A clock that stood still or went back adds nothing and keeps the old mark.
    if (now <= _bucketRefilledAtMs)
        return;
    const double rate = double(_throttleBytesPerSecond);
    // At 125000 bytes per second, 10 ms add 1250 bytes. The cap is two seconds' worth, here
    // 250000, which limits the burst after a quiet spell.
    _bucketBytes = std::clamp(_bucketBytes + rate * double(now - _bucketRefilledAtMs) / 1000.0, 0.0, 2 * rate);
    _bucketRefilledAtMs = now;
}

void WintunPacketForwarder::_startTunReader()
{
    _tunReadTimer->start(_timings.readerPeriod);
}

void WintunPacketForwarder::adapterTick()
{
    if (!_isForwarding) {
        _tunReadTimer->stop();
        return;
    }
    // Wrapped in a lambda so that each early return inside still reaches the tick signal below.
    [&] {
        if (throttleActive()) {
            refillBucket();
            // Checked before a packet is taken, so a low bucket leaves the packet waiting in the
            // ring for a later tick.
            if (_bucketBytes < throttleThreshold)
                return;
        }
        if (!_wintun || !_sessionHandle)
            return;
        std::uint32_t size = 0;
        const std::uint8_t* packet = _wintun->receivePacket(_sessionHandle, &size);
        if (!packet)
            return;
        // Even an empty packet holds ring space until it is released.
        if (size > 0 && (!throttleActive() || _bucketBytes >= double(size))) {
            if (throttleActive())
                _bucketBytes -= double(size);
            if (_udpSocket)
                _udpSocket->writeDatagram(reinterpret_cast<const char*>(packet), qint64(size), _server, _serverPort);
            trackBytesOut(size);
        }
        // Comes after the send because packet points into the ring's own memory. It runs for
        // unsent packets too: with 1100 bytes in the bucket, a 1400-byte packet is given back
        // without being sent.
        _wintun->releaseReceivePacket(_sessionHandle, packet);
    }();
    emit adapterReaderTicked();
}

void WintunPacketForwarder::_startSocketReader()
{
    // Drops an earlier subscription first; otherwise a second start would run readDatagrams twice
    // for each signal.
    QObject::disconnect(_socketSubscription);
    if (_udpSocket)
        _socketSubscription = QObject::connect(_udpSocket.get(), &QUdpSocket::readyRead, this,
                                               &WintunPacketForwarder::readDatagrams);
}

void WintunPacketForwarder::readDatagrams()
{
    if (!_isForwarding || _socketPaused || !_udpSocket)
        return;
    // Every queued datagram is taken here: Qt signals readyRead again only for new arrivals.
    while (_udpSocket && _udpSocket->hasPendingDatagrams()) {
        if (throttleActive()) {
            refillBucket();
            // Tested before receiving, so the datagram stays in the socket's queue during the
            // pause.
            if (_bucketBytes < throttleThreshold) {
                pauseSocketReader();
                return;
            }
        }
        const QNetworkDatagram datagram = _udpSocket->receiveDatagram();
        bool senderIsIpv4 = false;
        const quint32 sender = datagram.senderAddress().toIPv4Address(&senderIsIpv4);
        // Datagrams from elsewhere are taken off the queue and skipped before the bucket is
        // charged, so they use up none of the allowance.
        if (!senderIsIpv4 || sender != _server.toIPv4Address() || datagram.senderPort() != _serverPort)
            continue;
        const QByteArray data = datagram.data();
        // The size is known only now, so the bucket can go below zero: 1100 bytes less a 1400-byte
        // datagram leaves -300, which the next refill adds to and lifts to at least 0.
        if (throttleActive())
            _bucketBytes -= double(data.size());
        if (data.isEmpty() || !_wintun || !_sessionHandle)
            continue;
        std::uint8_t* space = _wintun->allocateSendPacket(_sessionHandle, std::uint32_t(data.size()));
        if (!space)
            continue; // the ring is full: the datagram is dropped
        // The space belongs to the ring and is handed over by sendPacket, so the bytes must be in
        // place before that call.
        std::memcpy(space, data.constData(), size_t(data.size()));
        _wintun->sendPacket(_sessionHandle, space);
        trackBytesIn(data.size());
    }
}

void WintunPacketForwarder::pauseSocketReader()
{
    _socketPaused = true;
    _resumeTimer->start(_timings.socketPause);
    emit socketReaderPaused();
}

void WintunPacketForwarder::resumeSocketReader()
{
    // Cleared before reading, as readDatagrams returns at once while paused. The direct call is
    // needed because datagrams already queued raise no new readyRead; if the bucket is still low,
    // it pauses again.
    _socketPaused = false;
    emit socketReaderResumed();
    readDatagrams();
}
