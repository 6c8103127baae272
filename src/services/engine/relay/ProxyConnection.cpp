#include "services/engine/relay/ProxyConnection.h"

#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/OrderlySocketClose.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/engine/relay/SocksFrame.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>

namespace {
constexpr int socksAssociate = 3;

qint64 wholeTokens(double tokens)
{
    return qint64(std::floor(tokens));
}

bool sameEndpoint(const QHostAddress& a, quint16 aPort, const QHostAddress& b, quint16 bPort)
{
    return aPort == bPort && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

QCoro::Task<void> waitFor(Async::Completer<> completer)
{
    co_await completer.wait();
}
} // namespace

_ProxyConnection::_ProxyConnection(QTcpSocket* client, RateLimitingProxy& owner) : _client(client), _owner(owner)
{
    client->setParent(this);
    // Bounded, so that a side that is not read really stops taking bytes from the network.
    client->setReadBufferSize(socketReadBufferSize);
    connect(client, &QTcpSocket::disconnected, this, &_ProxyConnection::_onClientEnded);
    connect(client, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
}

_ProxyConnection::~_ProxyConnection() = default;

// ---------------------------------------------------------------- lifecycle

void _ProxyConnection::start()
{
    _upstream = new QTcpSocket(this);
    _upstream->setReadBufferSize(socketReadBufferSize);
    _connectTimer = new QTimer(this);
    _connectTimer->setSingleShot(true);
    connect(_connectTimer, &QTimer::timeout, this, &_ProxyConnection::close);
    connect(_upstream, &QTcpSocket::connected, this, &_ProxyConnection::_onUpstreamConnected);
    connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The end of a connected stream is told by disconnected(); anything else ends the
        // connection, and before the connect the client gets no SOCKS reply.
        if (error == QAbstractSocket::RemoteHostClosedError && _upstreamConnected)
            return;
        close();
    });
    _connectTimer->start(_owner.timings().upstreamConnectTimeout);
    // A client that never finishes its negotiation holds an upstream connection too.
    _negotiationTimer = new QTimer(this);
    _negotiationTimer->setSingleShot(true);
    connect(_negotiationTimer, &QTimer::timeout, this, &_ProxyConnection::close);
    _negotiationTimer->start(_owner.timings().negotiationTimeout);
    _upstream->connectToHost(QHostAddress::LocalHost, quint16(LocalPortSet::current().socksPort()));
}

void _ProxyConnection::_onUpstreamConnected()
{
    _connectTimer->stop();
    if (_closed)
        return;
    _upstreamConnected = true;
    _upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(_upstream, &QTcpSocket::disconnected, this, &_ProxyConnection::_onUpstreamEnded);
    connect(_client, &QTcpSocket::readyRead, this, &_ProxyConnection::_readClient);
    connect(_upstream, &QTcpSocket::readyRead, this, &_ProxyConnection::_readUpstream);
    connect(_client, &QTcpSocket::bytesWritten, this, [this] {
        if (_downloadBacklogged && _client->bytesToWrite() <= writeBacklogLow) {
            _downloadBacklogged = false;
            _scheduleUpstreamRead();
        }
    });
    connect(_upstream, &QTcpSocket::bytesWritten, this, [this] {
        if (_uploadBacklogged && _upstream->bytesToWrite() <= writeBacklogLow) {
            _uploadBacklogged = false;
            _scheduleClientRead();
        }
    });
    // What the client sent while the upstream was being opened waits in its socket.
    _readClient();
}

void _ProxyConnection::close()
{
    if (_closed)
        return;
    _closed = true;
    ++_socketsClosing; // held until both sockets are handed over, so none finishes the close early
    _owner._unscheduleGlobalDrain(this);
    if (_udpRelay) {
        _udpRelay->disconnect(this);
        _udpRelay->close();
        _udpRelay->deleteLater();
        _udpRelay = nullptr;
    }
    _uploadDatagrams.clear();
    _downloadDatagrams.clear();
    _uploadDatagramBytes = 0;
    _downloadDatagramBytes = 0;
    if (_connectTimer)
        _connectTimer->stop();
    if (_negotiationTimer)
        _negotiationTimer->stop();
    const bool orderlyUpstream = _upstreamEnded || _clientEnded;
    _closeSocket(_client, true);
    _closeSocket(_upstream, orderlyUpstream);
    _downloadQueue.clear();
    _uploadQueue.clear();
    _owner._removeConnection(this);
    _releaseSocket();
}

void _ProxyConnection::_closeSocket(QTcpSocket* socket, bool orderly)
{
    if (!socket)
        return;
    socket->disconnect(this);
    if (!orderly) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++_socketsClosing;
    OrderlySocketClose::close(socket, _owner.timings().clientCloseStall, this, [this] { _releaseSocket(); });
}

void _ProxyConnection::_releaseSocket()
{
    if (--_socketsClosing > 0)
        return;
    _closedSignal.complete();
    deleteLater();
}

QCoro::Task<void> _ProxyConnection::whenClosed() const
{
    return waitFor(_closedSignal);
}

void _ProxyConnection::abortNow()
{
    for (QTcpSocket* socket : {_client.data(), _upstream.data()}) {
        if (socket)
            socket->abort();
    }
}

void _ProxyConnection::_onClientEnded()
{
    if (_closed)
        return;
    if (_stage != _SocksHandshakeStage::complete) {
        close();
        return;
    }
    // Bytes the socket still holds arrived before its end.
    if (_upstream && _upstream->state() == QAbstractSocket::ConnectedState) {
        while (!_closed && _client && _client->bytesAvailable() > 0)
            _handleClientData(_client->readAll());
    }
    if (_closed)
        return;
    _clientEnded = true;
    _finishIfDrained();
}

void _ProxyConnection::_onUpstreamEnded()
{
    if (_closed)
        return;
    if (_stage != _SocksHandshakeStage::complete) {
        close();
        return;
    }
    while (!_closed && _upstream && _upstream->bytesAvailable() > 0)
        _handleUpstreamData(_upstream->readAll());
    if (_closed)
        return;
    _upstreamEnded = true;
    _finishIfDrained();
}

void _ProxyConnection::_finishIfDrained()
{
    if (_closed)
        return;
    if ((_upstreamEnded && _downloadQueue.isEmpty()) || (_clientEnded && _uploadQueue.isEmpty()))
        close();
}

bool _ProxyConnection::hasWaitingData() const
{
    return _downloadQueue.length() > 0 || _uploadQueue.length() > 0 || _downloadDatagramBytes > 0 ||
           _uploadDatagramBytes > 0;
}

// ---------------------------------------------------------------- reading and writing

void _ProxyConnection::_readClient()
{
    if (_closed || !_client || _clientPaused || _uploadBacklogged || _clientEnded)
        return;
    if (_stage != _SocksHandshakeStage::complete) {
        _readNegotiation();
        return;
    }
    const QByteArray chunk = _client->readAll();
    if (!chunk.isEmpty())
        _handleClientData(chunk);
}

void _ProxyConnection::_readUpstream()
{
    if (_closed || !_upstream || _upstreamPaused || _downloadBacklogged || _upstreamEnded)
        return;
    if (_stage != _SocksHandshakeStage::complete) {
        _readNegotiation();
        return;
    }
    const QByteArray chunk = _upstream->readAll();
    if (!chunk.isEmpty())
        _handleUpstreamData(chunk);
}

// A socket whose reads were paused announces nothing new for the bytes it already holds.
void _ProxyConnection::_scheduleClientRead()
{
    QMetaObject::invokeMethod(this, &_ProxyConnection::_readClient, Qt::QueuedConnection);
}

void _ProxyConnection::_scheduleUpstreamRead()
{
    QMetaObject::invokeMethod(this, &_ProxyConnection::_readUpstream, Qt::QueuedConnection);
}

bool _ProxyConnection::_writeToClient(const QByteArray& bytes)
{
    if (!_client || _client->state() != QAbstractSocket::ConnectedState)
        return false;
    if (_client->write(bytes) != bytes.size())
        return false;
    _client->flush();
    if (_client->bytesToWrite() > writeBacklogHigh)
        _downloadBacklogged = true;
    return true;
}

bool _ProxyConnection::_writeToClient(QByteArrayView bytes)
{
    if (!_client || _client->state() != QAbstractSocket::ConnectedState)
        return false;
    if (_client->write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    _client->flush();
    if (_client->bytesToWrite() > writeBacklogHigh)
        _downloadBacklogged = true;
    return true;
}

bool _ProxyConnection::_writeToUpstream(const QByteArray& bytes)
{
    if (!_upstream || _upstream->state() != QAbstractSocket::ConnectedState)
        return false;
    if (_upstream->write(bytes) != bytes.size())
        return false;
    _upstream->flush();
    if (_upstream->bytesToWrite() > writeBacklogHigh)
        _uploadBacklogged = true;
    return true;
}

void _ProxyConnection::_handleClientData(const QByteArray& chunk)
{
    if (_closed || !_upstream)
        return;
    if (_stage == _SocksHandshakeStage::complete) {
        _handleUpstreamWrite(chunk);
        return;
    }
    _clientHandshakeBuffer.add(chunk);
    _processSocksHandshake();
}

void _ProxyConnection::_handleUpstreamData(const QByteArray& chunk)
{
    if (_closed)
        return;
    if (_stage == _SocksHandshakeStage::complete) {
        _handleDownstreamData(chunk);
        return;
    }
    _upstreamHandshakeBuffer.add(chunk);
    _processSocksHandshake();
}

// ---------------------------------------------------------------- negotiation

// During the negotiation each socket is read only for the rest of the message its side owes
// next: what a client sends beyond it (or before its turn) waits in the socket, so no client
// can make the relay buffer more than one message, however much it sends.
void _ProxyConnection::_readNegotiation()
{
    while (!_closed && _stage != _SocksHandshakeStage::complete) {
        const qsizetype clientWanted = _negotiationBytesWanted(true);
        const qsizetype upstreamWanted = _negotiationBytesWanted(false);
        const QByteArray fromClient = clientWanted > 0 && _client ? _client->read(clientWanted) : QByteArray();
        const QByteArray fromUpstream = upstreamWanted > 0 && _upstream ? _upstream->read(upstreamWanted) : QByteArray();
        if (fromClient.isEmpty() && fromUpstream.isEmpty())
            return;
        if (!fromClient.isEmpty())
            _handleClientData(fromClient);
        if (!fromUpstream.isEmpty())
            _handleUpstreamData(fromUpstream);
    }
}

qsizetype _ProxyConnection::_negotiationBytesWanted(bool client) const
{
    const _ByteQueue& buffer = client ? _clientHandshakeBuffer : _upstreamHandshakeBuffer;
    SocksFrame::Reading (*reading)(QByteArrayView) = nullptr;
    switch (_stage) {
    case _SocksHandshakeStage::methodRequest:
        reading = client ? &SocksFrame::greeting : nullptr;
        break;
    case _SocksHandshakeStage::methodResponse:
        reading = client ? nullptr : &SocksFrame::methodChoice;
        break;
    case _SocksHandshakeStage::commandRequest:
        reading = client ? &SocksFrame::request : nullptr;
        break;
    case _SocksHandshakeStage::commandResponse:
        reading = client || _pendingUdpReply ? nullptr : &SocksFrame::reply;
        break;
    case _SocksHandshakeStage::complete:
        break;
    }
    if (!reading)
        return 0;
    const SocksFrame::Reading frame = reading(buffer.peek(SocksFrame::longestRequest));
    return frame.status == SocksFrame::Status::needMore ? frame.size : 0;
}

// A message that can no longer be valid ends the negotiation at once, with the protocol's
// failure answer to the client where it has one (for a bad reply of the inbound, too); false
// then.
bool _ProxyConnection::_acceptsFrame(const SocksFrame::Reading& frame)
{
    if (frame.status != SocksFrame::Status::refused)
        return true;
    if (frame.answer)
        _writeToClient(*frame.answer);
    close();
    return false;
}

void _ProxyConnection::_processSocksHandshake()
{
    if (_closed || !_upstream)
        return;
    while (!_closed && _stage != _SocksHandshakeStage::complete && _handshakeStep()) {
    }
}

// One message of the negotiation, checked and passed on unchanged; false when the bytes for
// the next one are not all in yet, or the negotiation ended on a message that is not valid.
bool _ProxyConnection::_handshakeStep()
{
    switch (_stage) {
    case _SocksHandshakeStage::methodRequest: {
        const SocksFrame::Reading frame = SocksFrame::greeting(_clientHandshakeBuffer.peek(SocksFrame::longestGreeting));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        if (!_writeToUpstream(_clientHandshakeBuffer.take(frame.size))) {
            close();
            return false;
        }
        _stage = _SocksHandshakeStage::methodResponse;
        return true;
    }
    case _SocksHandshakeStage::methodResponse: {
        const SocksFrame::Reading frame = SocksFrame::methodChoice(_upstreamHandshakeBuffer.peek(2));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        if (!_writeToClient(_upstreamHandshakeBuffer.take(frame.size))) {
            close();
            return false;
        }
        _stage = _SocksHandshakeStage::commandRequest;
        return true;
    }
    case _SocksHandshakeStage::commandRequest: {
        const SocksFrame::Reading frame = SocksFrame::request(_clientHandshakeBuffer.peek(SocksFrame::longestRequest));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        const QByteArray request = _clientHandshakeBuffer.take(frame.size);
        _command = quint8(request[1]);
        if (!_writeToUpstream(request)) {
            close();
            return false;
        }
        _stage = _SocksHandshakeStage::commandResponse;
        return true;
    }
    case _SocksHandshakeStage::commandResponse: {
        if (_pendingUdpReply)
            return false;
        const SocksFrame::Reading frame = SocksFrame::reply(_upstreamHandshakeBuffer.peek(SocksFrame::longestRequest));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        const QByteArray reply = _upstreamHandshakeBuffer.take(frame.size);
        if (_command == socksAssociate && reply.size() >= 10 && reply[1] == 0) {
            if (const auto bind = _parseSocksBindAddress(reply)) {
                _upstreamUdpAddress = bind->first;
                _upstreamUdpPort = bind->second;
                _pendingUdpReply = reply;
                if (!_udpCompletionInProgress) {
                    _udpCompletionInProgress = true;
                    _completeUdpAssociateHandshake();
                }
                return false;
            }
        }
        if (!_writeToClient(reply)) {
            close();
            return false;
        }
        _completeNegotiation();
        return false;
    }
    case _SocksHandshakeStage::complete:
        return false;
    }
    return false;
}

std::optional<std::pair<QHostAddress, quint16>> _ProxyConnection::_parseSocksBindAddress(const QByteArray& reply)
{
    if (reply.size() < 7)
        return std::nullopt;
    const auto byte = [&reply](int i) { return quint8(reply[i]); };
    if (byte(3) == 1 && reply.size() >= 10) {
        const quint32 ip = (quint32(byte(4)) << 24) | (quint32(byte(5)) << 16) | (quint32(byte(6)) << 8) | byte(7);
        QHostAddress address(ip);
        if (ip == 0)
            address = QHostAddress(QHostAddress::LocalHost);
        return std::make_pair(address, quint16((byte(8) << 8) | byte(9)));
    }
    if (byte(3) == 4 && reply.size() >= 22) {
        Q_IPV6ADDR ip;
        for (int i = 0; i < 16; ++i)
            ip[i] = byte(4 + i);
        QHostAddress address(ip);
        if (address == QHostAddress(QHostAddress::AnyIPv6))
            address = QHostAddress(QHostAddress::LocalHostIPv6);
        return std::make_pair(address, quint16((byte(20) << 8) | byte(21)));
    }
    return std::nullopt;
}

void _ProxyConnection::_completeUdpAssociateHandshake()
{
    _ensureUdpRelay();
    _udpCompletionInProgress = false;
    if (_closed || !_pendingUdpReply)
        return;
    QByteArray reply = *_pendingUdpReply;
    if (_udpRelay && _udpRelay->localPort() > 0) {
        const quint16 port = _udpRelay->localPort();
        reply = QByteArray("\x05", 1) + reply[1] + QByteArray("\x00\x01\x7f\x00\x00\x01", 6) + char(port >> 8) +
                char(port & 0xff);
    }
    _pendingUdpReply.reset();
    if (!_writeToClient(reply)) {
        close();
        return;
    }
    _completeNegotiation();
}

void _ProxyConnection::_completeNegotiation()
{
    _stage = _SocksHandshakeStage::complete;
    if (_negotiationTimer)
        _negotiationTimer->stop();
    _flushPostHandshakeBuffers();
    // From here the data path reads both sockets; what waits in them announces nothing new.
    if (!_closed) {
        _scheduleClientRead();
        _scheduleUpstreamRead();
    }
}

void _ProxyConnection::_flushPostHandshakeBuffers()
{
    if (_closed || _stage != _SocksHandshakeStage::complete)
        return;
    if (!_clientHandshakeBuffer.isEmpty())
        _handleUpstreamWrite(_clientHandshakeBuffer.take(_clientHandshakeBuffer.length()));
    if (!_closed && !_upstreamHandshakeBuffer.isEmpty())
        _handleDownstreamData(_upstreamHandshakeBuffer.take(_upstreamHandshakeBuffer.length()));
}

// ---------------------------------------------------------------- datagrams

void _ProxyConnection::_ensureUdpRelay()
{
    if (_closed || _udpRelay || _upstreamUdpAddress.isNull() || _upstreamUdpPort == 0)
        return;
    auto* socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress::LocalHost, 0)) {
        delete socket;
        return;
    }
    _udpRelay = socket;
    connect(socket, &QUdpSocket::readyRead, this, &_ProxyConnection::_readUdpRelay);
}

void _ProxyConnection::_readUdpRelay()
{
    while (!_closed && _udpRelay && _udpRelay->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _udpRelay->receiveDatagram();
        if (!datagram.isValid())
            continue;
        // The inbound is known by address and port: another local program that happens to
        // send from the same port number is not taken for it.
        if (sameEndpoint(datagram.senderAddress(), quint16(datagram.senderPort()), _upstreamUdpAddress,
                         _upstreamUdpPort))
            _handleUdpFromUpstream(datagram);
        else
            _handleUdpFromClient(datagram);
    }
}

void _ProxyConnection::_handleUdpFromClient(const QNetworkDatagram& datagram)
{
    if (_closed || !_udpRelay || _upstreamUdpAddress.isNull() || _upstreamUdpPort == 0)
        return;
    const QHostAddress source = datagram.senderAddress();
    const auto sourcePort = quint16(datagram.senderPort());
    // The association belongs to the first local program that uses it; datagrams of any other
    // source would otherwise redirect the answers to themselves.
    if (_clientUdpPort == 0) {
        if (!source.isLoopback() || sourcePort == 0)
            return;
        _clientUdpAddress = source;
        _clientUdpPort = sourcePort;
    } else if (!sameEndpoint(source, sourcePort, _clientUdpAddress, _clientUdpPort)) {
        return;
    }
    const QByteArray data = datagram.data();
    if (!_owner._shaping) {
        _sendDatagram(data, _upstreamUdpAddress, _upstreamUdpPort);
        return;
    }
    if (data.isEmpty())
        return;
    if (_isOversizedDatagram(data.size())) {
        _dropOversizedDatagram(data.size(), "upload");
        return;
    }
    _owner._refillUploadTokens();
    if (wholeTokens(_owner._uploadTokens) < data.size()) {
        _uploadDatagrams.push_back(data);
        _uploadDatagramBytes += data.size();
        _scheduleDrainIfNeeded();
        return;
    }
    _owner._uploadTokens -= double(data.size());
    _sendDatagram(data, _upstreamUdpAddress, _upstreamUdpPort);
}

void _ProxyConnection::_handleUdpFromUpstream(const QNetworkDatagram& datagram)
{
    if (_closed || !_udpRelay || _clientUdpAddress.isNull() || _clientUdpPort == 0)
        return;
    const QByteArray data = datagram.data();
    if (!_owner._shaping) {
        _sendDatagram(data, _clientUdpAddress, _clientUdpPort);
        return;
    }
    if (data.isEmpty())
        return;
    if (_isOversizedDatagram(data.size())) {
        _dropOversizedDatagram(data.size(), "download");
        return;
    }
    _owner._refillDownloadTokens();
    if (wholeTokens(_owner._downloadTokens) < data.size()) {
        _downloadDatagrams.push_back(data);
        _downloadDatagramBytes += data.size();
        _scheduleDrainIfNeeded();
        return;
    }
    _owner._downloadTokens -= double(data.size());
    _sendDatagram(data, _clientUdpAddress, _clientUdpPort);
}

void _ProxyConnection::_sendDatagram(const QByteArray& data, const QHostAddress& address, quint16 port)
{
    // A datagram that cannot be sent is lost, as UDP allows; the association stays.
    if (_udpRelay)
        _udpRelay->writeDatagram(data, address, port);
}

// A full bucket never holds enough tokens for it, so waiting would hold it for ever.
bool _ProxyConnection::_isOversizedDatagram(qsizetype size) const
{
    return double(size) > _owner._capacity();
}

void _ProxyConnection::_dropOversizedDatagram(qsizetype size, const char* direction) const
{
    _owner._log(QStringLiteral("Dropped a UDP datagram (%1) of %2 bytes: larger than the bucket capacity of %3 bytes")
                    .arg(QLatin1String(direction))
                    .arg(size)
                    .arg(qint64(_owner._capacity())));
}

// ---------------------------------------------------------------- shaped paths

void _ProxyConnection::_handleDownstreamData(const QByteArray& chunk)
{
    if (_closed || _clientEnded)
        return;
    if (!_owner._shaping) {
        if (!_writeToClient(chunk))
            close();
        return;
    }
    if (_downloadQueue.length() > _owner._effectivePauseThreshold() && !_upstreamPaused)
        _upstreamPaused = true;
    if (!_downloadQueue.isEmpty()) {
        _downloadQueue.add(chunk);
        _scheduleDrainIfNeeded();
        return;
    }
    _owner._refillDownloadTokens();
    const qint64 size = chunk.size();
    const qint64 allowed = std::clamp<qint64>(wholeTokens(_owner._downloadTokens), 0, size);
    if (allowed == size) {
        _owner._downloadTokens -= double(size);
        if (!_writeToClient(chunk)) {
            close();
            return;
        }
        _checkResumeUpstream();
        return;
    }
    if (allowed >= 1) {
        _owner._downloadTokens -= double(allowed);
        if (!_writeToClient(QByteArrayView(chunk).first(allowed))) {
            close();
            return;
        }
        _downloadQueue.add(_ByteQueue::Piece{chunk, allowed, size - allowed});
    } else {
        _downloadQueue.add(chunk);
    }
    _scheduleDrainIfNeeded();
}

void _ProxyConnection::_handleUpstreamWrite(const QByteArray& chunk)
{
    if (_closed || !_upstream || _upstreamEnded)
        return;
    if (!_owner._shaping) {
        if (!_writeToUpstream(chunk))
            close();
        return;
    }
    if (_uploadQueue.length() > _owner._effectivePauseThreshold() && !_clientPaused)
        _clientPaused = true;
    if (!_uploadQueue.isEmpty()) {
        _uploadQueue.add(chunk);
        _scheduleDrainIfNeeded();
        return;
    }
    _owner._refillUploadTokens();
    const qint64 size = chunk.size();
    const qint64 allowed = std::clamp<qint64>(wholeTokens(_owner._uploadTokens), 0, size);
    if (allowed == size) {
        _owner._uploadTokens -= double(size);
        if (!_writeToUpstream(chunk)) {
            close();
            return;
        }
        _checkResumeClient();
        return;
    }
    if (allowed >= 1) {
        _owner._uploadTokens -= double(allowed);
        if (!_writeToUpstream(chunk.first(allowed))) {
            close();
            return;
        }
        _uploadQueue.add(chunk.sliced(allowed));
    } else {
        _uploadQueue.add(chunk);
    }
    _scheduleDrainIfNeeded();
}

void _ProxyConnection::_checkResumeUpstream()
{
    if (_upstreamPaused && _downloadQueue.length() < _owner._effectiveResumeThreshold()) {
        _upstreamPaused = false;
        _scheduleUpstreamRead();
    }
}

void _ProxyConnection::_checkResumeClient()
{
    if (_clientPaused && _uploadQueue.length() < _owner._effectiveResumeThreshold()) {
        _clientPaused = false;
        _scheduleClientRead();
    }
}

void _ProxyConnection::_scheduleDrainIfNeeded()
{
    if (!_closed && hasWaitingData())
        _owner._scheduleGlobalDrain(this);
}

void _ProxyConnection::_drainPendingData(qint64 downloadBudget, qint64 uploadBudget)
{
    if (_closed)
        return;
    if (!_downloadQueue.isEmpty()) {
        _owner._refillDownloadTokens();
        const qint64 take = std::clamp<qint64>(wholeTokens(_owner._downloadTokens), 0,
                                               std::min<qint64>(downloadBudget, _downloadQueue.length()));
        if (take > 0) {
            _owner._downloadTokens -= double(take);
            for (const _ByteQueue::Piece& piece : _downloadQueue.takeViews(take)) {
                const bool written = piece.isWholeChunk() ? _writeToClient(piece.chunk) : _writeToClient(piece.view());
                if (!written) {
                    close();
                    return;
                }
            }
        }
        _checkResumeUpstream();
    }
    if (!_uploadQueue.isEmpty() && _upstream) {
        _owner._refillUploadTokens();
        const qint64 take = std::clamp<qint64>(wholeTokens(_owner._uploadTokens), 0,
                                               std::min<qint64>(uploadBudget, _uploadQueue.length()));
        if (take > 0) {
            _owner._uploadTokens -= double(take);
            if (!_writeToUpstream(_uploadQueue.take(take))) {
                close();
                return;
            }
        }
        _checkResumeClient();
    }
    const auto drainDatagrams = [this](std::deque<QByteArray>& waiting, qint64& waitingBytes, double& tokens,
                                       qint64 budget, const QHostAddress& address, quint16 port, const char* direction) {
        while (!waiting.empty() && budget >= 1) {
            const QByteArray& first = waiting.front();
            const qint64 size = first.size();
            if (size == 0 || _isOversizedDatagram(size)) {
                if (size > 0)
                    _dropOversizedDatagram(size, direction);
                waitingBytes -= size;
                waiting.pop_front();
                continue;
            }
            if (wholeTokens(tokens) < size || budget < size)
                break;
            tokens -= double(size);
            _sendDatagram(first, address, port);
            waitingBytes -= size;
            budget -= size;
            waiting.pop_front();
        }
    };
    if (_udpRelay && !_downloadDatagrams.empty() && _clientUdpPort > 0) {
        _owner._refillDownloadTokens();
        drainDatagrams(_downloadDatagrams, _downloadDatagramBytes, _owner._downloadTokens, downloadBudget,
                       _clientUdpAddress, _clientUdpPort, "download");
    }
    if (_udpRelay && !_uploadDatagrams.empty() && _upstreamUdpPort > 0) {
        _owner._refillUploadTokens();
        drainDatagrams(_uploadDatagrams, _uploadDatagramBytes, _owner._uploadTokens, uploadBudget,
                       _upstreamUdpAddress, _upstreamUdpPort, "upload");
    }
    _finishIfDrained();
}

void _ProxyConnection::_flushHeldBack()
{
    if (_closed)
        return;
    for (const _ByteQueue::Piece& piece : _downloadQueue.takeViews(_downloadQueue.length())) {
        const bool written = piece.isWholeChunk() ? _writeToClient(piece.chunk) : _writeToClient(piece.view());
        if (!written) {
            close();
            return;
        }
    }
    if (!_uploadQueue.isEmpty() && !_writeToUpstream(_uploadQueue.take(_uploadQueue.length()))) {
        close();
        return;
    }
    for (const QByteArray& datagram : std::exchange(_downloadDatagrams, {}))
        _sendDatagram(datagram, _clientUdpAddress, _clientUdpPort);
    for (const QByteArray& datagram : std::exchange(_uploadDatagrams, {}))
        _sendDatagram(datagram, _upstreamUdpAddress, _upstreamUdpPort);
    _downloadDatagramBytes = 0;
    _uploadDatagramBytes = 0;
    if (std::exchange(_upstreamPaused, false))
        _scheduleUpstreamRead();
    if (std::exchange(_clientPaused, false))
        _scheduleClientRead();
    _finishIfDrained();
}
