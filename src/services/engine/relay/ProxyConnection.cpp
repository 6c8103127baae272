/*
 * Carries one client through a SOCKS5 negotiation with a server on a loopback port, then passes
 * stream bytes and UDP datagrams both ways. start() waits for the client's first bytes and opens
 * the upstream socket; the negotiation then advances message by message until
 * _completeNegotiation() starts the data path. Unshaped data goes straight across, while shaped
 * data is paid for with the owner's tokens and otherwise waits per direction for
 * drainPendingData() or flushHeldBack(). Pause and backlog flags stop the reading of a side whose
 * bytes cannot move on. Endings meet in close(), which acts once and deletes the object after both
 * sockets are done.
 */
#include "services/engine/relay/ProxyConnection.h"

#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/OrderlySocketClose.h"
#include "services/engine/relay/RateLimitingProxy.h"
#include "services/engine/relay/ShapingDrain.h"
#include "services/engine/relay/SocketSend.h"
#include "services/engine/relay/SocksFrame.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>

namespace {
constexpr int socksAssociate = 3;

bool sameEndpoint(const QHostAddress& a, quint16 aPort, const QHostAddress& b, quint16 bPort)
{
    return aPort == bPort && a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// The completer is taken by value and so lives in the coroutine's own frame: the wait does not
// reach into the connection, which asks for its deletion right after completing the signal.
QCoro::Task<void> waitFor(Async::Completer<> completer)
{
    co_await completer.wait();
}
} // namespace

ProxyConnection::ProxyConnection(QTcpSocket* client, RateLimitingProxy& owner, ShapingDrain& drain,
                                 std::shared_ptr<UnfinishedOpenings::Opening> opening)
    : _client(client), _owner(owner), _drain(&drain), _opening(std::move(opening))
{
    client->setParent(this);
    // Bounded, so that a side that is not read really stops taking bytes from the network.
    client->setReadBufferSize(socketReadBufferSize);
    connect(client, &QTcpSocket::disconnected, this, &ProxyConnection::_onClientEnded);
    // An orderly end by the client also raises RemoteHostClosedError. That case is left to
    // disconnected(), where the bytes the socket still holds are passed on before the connection
    // ends.
    connect(client, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
}

ProxyConnection::~ProxyConnection()
{
    // Destroyed without a close (the stop's bound passed): the relay must not list it.
    _owner.removeConnection(this);
    _endOpening();
}

// Marks the opening finished and lets go of it in one step, so the later calls from close() and
// the destructor find nothing to do after a completed negotiation.
void ProxyConnection::_endOpening()
{
    if (_opening)
        std::exchange(_opening, nullptr)->finished = true;
}

// ---------------------------------------------------------------- lifecycle

void ProxyConnection::start()
{
    // One bound covers the whole negotiation: the wait for the client's first bytes, the upstream
    // connect and the SOCKS messages. _completeNegotiation() stops it.
    _negotiationTimer = new QTimer(this);
    _negotiationTimer->setSingleShot(true);
    connect(_negotiationTimer, &QTimer::timeout, this, &ProxyConnection::close);
    _negotiationTimer->start(_owner.timings().negotiationTimeout);
    // The inbound is asked for a connection once the client has sent something: a crowd of
    // clients that say nothing holds no connection of the inbound, and a good client behind
    // them does not wait for the inbound to take theirs first.
    if (_client->bytesAvailable() > 0) {
        _openUpstream();
        return;
    }
    _noteClientWait(true);
    _firstBytes = connect(_client, &QTcpSocket::readyRead, this, &ProxyConnection::_openUpstream);
}

void ProxyConnection::_openUpstream()
{
    // One readyRead is enough to open the upstream; what arrives during the connect stays in the
    // client's socket. When start() calls here directly the handle is still empty and this does
    // nothing.
    disconnect(_firstBytes);
    _noteClientWait(false);
    if (_closed || _upstream)
        return;
    _upstream = new QTcpSocket(this);
    _upstream->setReadBufferSize(socketReadBufferSize);
    _connectTimer = new QTimer(this);
    _connectTimer->setSingleShot(true);
    connect(_connectTimer, &QTimer::timeout, this, &ProxyConnection::close);
    connect(_upstream, &QTcpSocket::connected, this, &ProxyConnection::_onUpstreamConnected);
    connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The end of a connected stream is told by disconnected(); anything else ends the
        // connection, and before the connect the client gets no SOCKS reply.
        if (error == QAbstractSocket::RemoteHostClosedError && _upstreamConnected)
            return;
        close();
    });
    _connectTimer->start(_owner.timings().upstreamConnectTimeout);
    _upstream->connectToHost(QHostAddress::LocalHost, quint16(LocalPortSet::current().socksPort()));
}

void ProxyConnection::_onUpstreamConnected()
{
    _connectTimer->stop();
    if (_closed)
        return;
    // From here a remote close of the upstream is left to its disconnected() signal, so the error
    // handler no longer closes the connection before the last bytes are read.
    _upstreamConnected = true;
    _upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(_upstream, &QTcpSocket::disconnected, this, &ProxyConnection::_onUpstreamEnded);
    // Reading is hooked up once the upstream can take bytes; earlier, a client message would have
    // nowhere to go, as handleClientData() needs a connected upstream to write to.
    connect(_client, &QTcpSocket::readyRead, this, &ProxyConnection::_readClient);
    connect(_upstream, &QTcpSocket::readyRead, this, &ProxyConnection::_readUpstream);
    connect(_client, &QTcpSocket::bytesWritten, this, [this] {
        // Two marks keep the reading from flickering on and off: the flag is set when the unsent
        // bytes exceed writeBacklogHigh and cleared when they have fallen to writeBacklogLow. The
        // source is then read again explicitly, since it may hold bytes it has already announced.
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

void ProxyConnection::close()
{
    if (_closed)
        return;
    // Set before anything is torn down, because the calls below can lead back into this object,
    // and its handlers return early once they see the flag.
    _closed = true;
    _endOpening();
    ++_socketsClosing; // held until both sockets are handed over, so none finishes the close early
    _drain->unschedule(this);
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
    // After an orderly end of either side the upstream may still have bytes to send, so it is
    // closed with patience. On a timeout or an error it is aborted. The client gets the orderly
    // close in both cases, so that a SOCKS failure answer written just before can still reach it.
    const bool orderlyUpstream = _upstreamEnded || _clientEnded;
    _closeSocket(_client, true);
    _closeSocket(_upstream, orderlyUpstream);
    _downloadQueue.clear();
    _uploadQueue.clear();
    // The owner forgets the connection here, while its sockets may still be sending their last
    // bytes; whenClosed() is what tells that they are done.
    _owner.removeConnection(this);
    _releaseSocket();
}

void ProxyConnection::_closeSocket(QTcpSocket* socket, bool orderly)
{
    if (!socket)
        return;
    // Removes the handlers of this object first, so that the abort or disconnect does not come
    // back as an ended side. The order matters: OrderlySocketClose connects its own handlers with
    // this object as context, and a later disconnect would remove those too.
    socket->disconnect(this);
    if (!orderly) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++_socketsClosing;
    OrderlySocketClose::close(socket, _owner.timings().clientCloseStall, this, [this] { _releaseSocket(); });
}

// Counts down the holds on the close. With two orderly sockets the count goes from 1 to 3, close()
// gives back its own hold, leaving 2, and the last socket to finish brings it to 0. The deletion
// is deferred because this can run inside a signal of a socket that is a child of this object.
void ProxyConnection::_releaseSocket()
{
    if (--_socketsClosing > 0)
        return;
    _closedSignal.complete();
    deleteLater();
}

QCoro::Task<void> ProxyConnection::whenClosed() const
{
    return waitFor(_closedSignal);
}

// Drops unsent bytes on both sockets. During an orderly close this makes their disconnects arrive
// now instead of after the stall bound, and the close then completes through _releaseSocket().
void ProxyConnection::abortNow()
{
    for (QTcpSocket* socket : {_client.data(), _upstream.data()}) {
        if (socket)
            socket->abort();
    }
}

void ProxyConnection::_onClientEnded()
{
    if (_closed)
        return;
    if (_stage != SocksHandshakeStage::complete) {
        close();
        return;
    }
    // Bytes the socket still holds arrived before its end.
    if (_upstream && _upstream->state() == QAbstractSocket::ConnectedState) {
        // The pause and backlog flags are not consulted here: once _clientEnded is set,
        // _readClient() reads nothing more, so bytes left behind would be lost. Under shaping they
        // join the upload queue.
        while (!_closed && _client && _client->bytesAvailable() > 0)
            handleClientData(_client->readAll());
    }
    if (_closed)
        return;
    _clientEnded = true;
    _finishIfDrained();
}

void ProxyConnection::_onUpstreamEnded()
{
    if (_closed)
        return;
    if (_stage != SocksHandshakeStage::complete) {
        close();
        return;
    }
    // Read to the end whatever the pause flags say, for the same reason as on the client's side:
    // _readUpstream() returns at once after _upstreamEnded is set.
    while (!_closed && _upstream && _upstream->bytesAvailable() > 0)
        handleUpstreamData(_upstream->readAll());
    if (_closed)
        return;
    _upstreamEnded = true;
    _finishIfDrained();
}

// Closes when an ended side has nothing left to deliver to the other. If the client ended with
// 3000 bytes in the upload queue, the connection lives on until a drain has sent them, then closes
// even if download bytes still wait, as the client can no longer take them. Waiting datagrams do
// not delay it.
void ProxyConnection::_finishIfDrained()
{
    if (_closed)
        return;
    if ((_upstreamEnded && _downloadQueue.isEmpty()) || (_clientEnded && _uploadQueue.isEmpty()))
        close();
}

bool ProxyConnection::hasWaitingData() const
{
    return _downloadQueue.length() > 0 || _uploadQueue.length() > 0 || _downloadDatagramBytes > 0 ||
           _uploadDatagramBytes > 0;
}

// ---------------------------------------------------------------- reading and writing

void ProxyConnection::_readClient()
{
    // Bytes left unread stay in the socket, and its bounded buffer makes TCP hold the sender back.
    // Whoever clears the pause or backlog flag must schedule a read, or the side stays silent.
    if (_closed || !_client || _clientPaused || _uploadBacklogged || _clientEnded)
        return;
    if (_stage != SocksHandshakeStage::complete) {
        _readNegotiation();
        return;
    }
    if (!_owner.isShaping()) {
        // False means that sending the held-back data closed the connection, so nothing may be
        // read or written after it.
        if (_sendHeldBackFirst())
            _passOn(*_client, false);
        return;
    }
    const QByteArray chunk = _client->readAll();
    if (!chunk.isEmpty())
        handleClientData(chunk);
}

void ProxyConnection::_readUpstream()
{
    if (_closed || !_upstream || _upstreamPaused || _downloadBacklogged || _upstreamEnded)
        return;
    if (_stage != SocksHandshakeStage::complete) {
        _readNegotiation();
        return;
    }
    if (!_owner.isShaping()) {
        if (_sendHeldBackFirst())
            _passOn(*_upstream, true);
        return;
    }
    const QByteArray chunk = _upstream->readAll();
    if (!chunk.isEmpty())
        handleUpstreamData(chunk);
}

// Unshaped, the bytes go from one socket to the other through the direction's own buffer:
// no array is made for each chunk, and nothing is held back.
void ProxyConnection::_passOn(QTcpSocket& from, bool download)
{
    PassOnBuffer& buffer = download ? _downloadPassBuffer : _uploadPassBuffer;
    // A reference, not a copy: the write inside the loop can set the flag, and the loop must see
    // that to stop. The bytesWritten handler resumes the reading later.
    const bool& backlogged = download ? _downloadBacklogged : _uploadBacklogged;
    while (!_closed && !backlogged && from.bytesAvailable() > 0) {
        const QByteArray& bytes = buffer.readFrom(from);
        if (bytes.isEmpty())
            return;
        if (!(download ? _writeToClient(bytes) : _writeToUpstream(bytes))) {
            close();
            return;
        }
    }
}

// A socket whose reads were paused announces nothing new for the bytes it already holds.
void ProxyConnection::_scheduleClientRead()
{
    // Queued, so that the read does not run nested inside the drain or signal handler that asked
    // for it. By the time it runs the state may have changed, so _readClient() checks all its
    // conditions again.
    QMetaObject::invokeMethod(this, &ProxyConnection::_readClient, Qt::QueuedConnection);
}

void ProxyConnection::_scheduleUpstreamRead()
{
    QMetaObject::invokeMethod(this, &ProxyConnection::_readUpstream, Qt::QueuedConnection);
}

bool ProxyConnection::_writeToClient(const QByteArray& bytes)
{
    if (!_client || !SocketSend::send(*_client, bytes))
        return false;
    // The mark is checked after the bytes are handed over, so the backlog can pass it by up to one
    // write. It refuses nothing; it stops further reads of the upstream.
    if (_client->bytesToWrite() > writeBacklogHigh)
        _downloadBacklogged = true;
    return true;
}

// For a part of a chunk, such as the rest left by a token split, which can be written without
// first making an array of it. The backlog rule is that of the other overload.
bool ProxyConnection::_writeToClient(QByteArrayView bytes)
{
    if (!_client || !SocketSend::send(*_client, bytes))
        return false;
    if (_client->bytesToWrite() > writeBacklogHigh)
        _downloadBacklogged = true;
    return true;
}

bool ProxyConnection::_writeToUpstream(const QByteArray& bytes)
{
    if (!_upstream || !SocketSend::send(*_upstream, bytes))
        return false;
    if (_upstream->bytesToWrite() > writeBacklogHigh)
        _uploadBacklogged = true;
    return true;
}

void ProxyConnection::handleClientData(const QByteArray& chunk)
{
    if (_closed || !_upstream)
        return;
    if (_stage == SocksHandshakeStage::complete) {
        handleUpstreamWrite(chunk);
        return;
    }
    // Before completion the bytes gather until they form a whole message; the stage, not the
    // content, decides which path a chunk takes.
    _clientHandshakeBuffer.add(chunk);
    processSocksHandshake();
}

void ProxyConnection::handleUpstreamData(const QByteArray& chunk)
{
    if (_closed)
        return;
    if (_stage == SocksHandshakeStage::complete) {
        handleDownstreamData(chunk);
        return;
    }
    _upstreamHandshakeBuffer.add(chunk);
    processSocksHandshake();
}

// ---------------------------------------------------------------- negotiation

// During the negotiation each socket is read only for the rest of the message its side owes
// next: what a client sends beyond it (or before its turn) waits in the socket, so no client
// can make the relay buffer more than one message, however much it sends.
void ProxyConnection::_readNegotiation()
{
    while (!_closed && _stage != SocksHandshakeStage::complete) {
        // In each stage at most one of the two counts is above zero. Both are zero while an
        // associate reply is held back, so the loop leaves without reading from either socket.
        const qsizetype clientWanted = _negotiationBytesWanted(true);
        const qsizetype upstreamWanted = _negotiationBytesWanted(false);
        const QByteArray fromClient = clientWanted > 0 && _client ? _client->read(clientWanted) : QByteArray();
        const QByteArray fromUpstream = upstreamWanted > 0 && _upstream ? _upstream->read(upstreamWanted) : QByteArray();
        if (fromClient.isEmpty() && fromUpstream.isEmpty()) {
            // Nothing came from either side: the wait is put on the client's account when the
            // client owes the next bytes, and taken off it when the upstream does.
            _noteClientWait(clientWanted > 0);
            return;
        }
        if (!fromClient.isEmpty())
            handleClientData(fromClient);
        if (!fromUpstream.isEmpty())
            handleUpstreamData(fromUpstream);
    }
}

// What counts toward the limit of unfinished negotiations: only a wait for the client's
// own bytes, never one for the inbound's.
void ProxyConnection::_noteClientWait(bool waiting)
{
    if (!_opening)
        return;
    if (waiting)
        _opening->startWaitingOnClient();
    else
        _opening->stopWaitingOnClient();
}

// Asks the frame reader of the current stage how much is missing from what this side has sent so
// far. The result is 0 for the side whose turn it is not, and for a message already whole or
// refused, so no byte beyond the message is read.
qsizetype ProxyConnection::_negotiationBytesWanted(bool client) const
{
    const ByteQueue& buffer = client ? _clientHandshakeBuffer : _upstreamHandshakeBuffer;
    SocksFrame::Reading (*reading)(QByteArrayView) = nullptr;
    switch (_stage) {
    case SocksHandshakeStage::methodRequest:
        reading = client ? &SocksFrame::greeting : nullptr;
        break;
    case SocksHandshakeStage::methodResponse:
        reading = client ? nullptr : &SocksFrame::methodChoice;
        break;
    case SocksHandshakeStage::commandRequest:
        reading = client ? &SocksFrame::request : nullptr;
        break;
    case SocksHandshakeStage::commandResponse:
        reading = client || _pendingUdpReply ? nullptr : &SocksFrame::reply;
        break;
    case SocksHandshakeStage::complete:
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
bool ProxyConnection::_acceptsFrame(const SocksFrame::Reading& frame)
{
    if (frame.status != SocksFrame::Status::refused)
        return true;
    // The answer has to be written before close(), which hands the client's socket to the orderly
    // close and so still gets it delivered.
    if (frame.answer)
        _writeToClient(*frame.answer);
    close();
    return false;
}

void ProxyConnection::processSocksHandshake()
{
    if (_closed || !_upstream)
        return;
    while (!_closed && _stage != SocksHandshakeStage::complete && _handshakeStep()) {
    }
}

// One message of the negotiation, checked and passed on unchanged; false when the bytes for
// the next one are not all in yet, or the negotiation ended on a message that is not valid.
bool ProxyConnection::_handshakeStep()
{
    switch (_stage) {
    case SocksHandshakeStage::methodRequest: {
        const SocksFrame::Reading frame = SocksFrame::greeting(_clientHandshakeBuffer.peek(SocksFrame::longestGreeting));
        // The meaning of size depends on the status: for a whole frame it is the message's length,
        // which take() removes exactly, while for needMore it is the number of bytes still to
        // come.
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        if (!_writeToUpstream(_clientHandshakeBuffer.take(frame.size))) {
            close();
            return false;
        }
        _stage = SocksHandshakeStage::methodResponse;
        return true;
    }
    case SocksHandshakeStage::methodResponse: {
        const SocksFrame::Reading frame = SocksFrame::methodChoice(_upstreamHandshakeBuffer.peek(2));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        if (!_writeToClient(_upstreamHandshakeBuffer.take(frame.size))) {
            close();
            return false;
        }
        _stage = SocksHandshakeStage::commandRequest;
        return true;
    }
    case SocksHandshakeStage::commandRequest: {
        const SocksFrame::Reading frame = SocksFrame::request(_clientHandshakeBuffer.peek(SocksFrame::longestRequest));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        const QByteArray request = _clientHandshakeBuffer.take(frame.size);
        // The second byte of a SOCKS5 request is the command: 05 01 00 ... asks for a connect, 05
        // 03 00 ... for a UDP association. It is kept because the reply does not repeat it.
        _command = quint8(request[1]);
        if (!_writeToUpstream(request)) {
            close();
            return false;
        }
        _stage = SocksHandshakeStage::commandResponse;
        return true;
    }
    case SocksHandshakeStage::commandResponse: {
        if (_pendingUdpReply)
            return false;
        const SocksFrame::Reading frame = SocksFrame::reply(_upstreamHandshakeBuffer.peek(SocksFrame::longestRequest));
        if (!_acceptsFrame(frame) || frame.status != SocksFrame::Status::whole)
            return false;
        const QByteArray reply = _upstreamHandshakeBuffer.take(frame.size);
        // A successful associate reply names the server's own UDP endpoint. It is held back and
        // its endpoint remembered, so that the client can be given the relay's UDP port in its
        // place. A failure code, or an address that cannot be parsed, takes the ordinary path
        // below.
        if (_command == socksAssociate && reply.size() >= 10 && reply[1] == 0) {
            if (const auto bind = parseSocksBindAddress(reply)) {
                _upstreamUdpAddress = bind->first;
                _upstreamUdpPort = bind->second;
                _pendingUdpReply = reply;
                if (!_udpCompletionInProgress) {
                    _udpCompletionInProgress = true;
                    completeUdpAssociateHandshake();
                }
                return false;
            }
        }
        if (!_writeToClient(reply)) {
            close();
            return false;
        }
        // A reply with a failure code also completes the negotiation here: it has been passed on
        // unchanged, and what follows is up to the two sides.
        _completeNegotiation();
        return false;
    }
    case SocksHandshakeStage::complete:
        return false;
    }
    return false;
}

std::optional<std::pair<QHostAddress, quint16>> ProxyConnection::parseSocksBindAddress(const QByteArray& reply)
{
    if (reply.size() < 7)
        return std::nullopt;
    const auto byte = [&reply](int i) { return quint8(reply[i]); };
    if (byte(3) == 1 && reply.size() >= 10) {
        const quint32 ip = (quint32(byte(4)) << 24) | (quint32(byte(5)) << 16) | (quint32(byte(6)) << 8) | byte(7);
        QHostAddress address(ip);
        // An unspecified address means "the host you are talking to", which here is this machine,
        // as the upstream was reached over loopback. Datagrams need a concrete address to be sent
        // to and compared with.
        if (ip == 0)
            address = QHostAddress(QHostAddress::LocalHost);
        return std::make_pair(address, quint16((byte(8) << 8) | byte(9)));
    }
    // An IPv6 reply takes 22 bytes: 4 of header, 16 of address and 2 of port, the port at bytes 20
    // and 21.
    if (byte(3) == 4 && reply.size() >= 22) {
        Q_IPV6ADDR ip;
        for (int i = 0; i < 16; ++i)
            ip[i] = byte(4 + i);
        QHostAddress address(ip);
        if (address == QHostAddress(QHostAddress::AnyIPv6))
            address = QHostAddress(QHostAddress::LocalHostIPv6);
        return std::make_pair(address, quint16((byte(20) << 8) | byte(21)));
    }
    // A domain name as bound address ends here as well; the caller then passes the reply on as it
    // came.
    return std::nullopt;
}

void ProxyConnection::completeUdpAssociateHandshake()
{
    ensureUdpRelay();
    _udpCompletionInProgress = false;
    if (_closed || !_pendingUdpReply)
        return;
    QByteArray reply = *_pendingUdpReply;
    // With no relay socket, because the bind failed or the upstream gave port 0, the reply goes
    // out as it was received.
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

void ProxyConnection::_completeNegotiation()
{
    // Set before the flush, which does nothing in an earlier stage and whose bytes must go down
    // the data path instead of back into the handshake.
    _stage = SocksHandshakeStage::complete;
    _endOpening();
    if (_negotiationTimer)
        _negotiationTimer->stop();
    flushPostHandshakeBuffers();
    // Started once the calls that brought the negotiation here have returned.
    if (!_closed)
        QMetaObject::invokeMethod(this, &ProxyConnection::_startDataPath, Qt::QueuedConnection);
}

void ProxyConnection::_startDataPath()
{
    if (_closed)
        return;
    // From here the data path reads both sockets; what waits in them announces nothing new.
    _readClient();
    if (!_closed)
        _readUpstream();
    scheduleDrainIfNeeded();
}

// Bytes left in the handshake buffers came before anything still in the sockets, so they are sent
// before the data path's first read to keep each stream in order.
void ProxyConnection::flushPostHandshakeBuffers()
{
    if (_closed || _stage != SocksHandshakeStage::complete)
        return;
    if (!_clientHandshakeBuffer.isEmpty())
        handleUpstreamWrite(_clientHandshakeBuffer.take(_clientHandshakeBuffer.length()));
    if (!_closed && !_upstreamHandshakeBuffer.isEmpty())
        handleDownstreamData(_upstreamHandshakeBuffer.take(_upstreamHandshakeBuffer.length()));
}

// ---------------------------------------------------------------- datagrams

void ProxyConnection::ensureUdpRelay()
{
    if (_closed || _udpRelay || _upstreamUdpAddress.isNull() || _upstreamUdpPort == 0)
        return;
    auto* socket = new QUdpSocket(this);
    // Port 0 lets the system pick a free port, which completeUdpAssociateHandshake() then reports
    // to the client. Binding to loopback keeps other machines from reaching it.
    if (!socket->bind(QHostAddress::LocalHost, 0)) {
        delete socket;
        return;
    }
    _udpRelay = socket;
    connect(socket, &QUdpSocket::readyRead, this, &ProxyConnection::_readUdpRelay);
}

void ProxyConnection::_readUdpRelay()
{
    // Both directions share this one socket, so the sender of each datagram decides its direction.
    // The conditions are checked on every pass because handling a datagram can close the
    // connection.
    while (!_closed && _udpRelay && _udpRelay->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _udpRelay->receiveDatagram();
        if (!datagram.isValid())
            continue;
        // The inbound is known by address and port: another local program that happens to
        // send from the same port number is not taken for it.
        if (sameEndpoint(datagram.senderAddress(), quint16(datagram.senderPort()), _upstreamUdpAddress,
                         _upstreamUdpPort))
            handleUdpFromUpstream(datagram);
        else
            handleUdpFromClient(datagram);
    }
}

void ProxyConnection::handleUdpFromClient(const QNetworkDatagram& datagram)
{
    if (_closed || !_udpRelay || _upstreamUdpAddress.isNull() || _upstreamUdpPort == 0)
        return;
    const QHostAddress source = datagram.senderAddress();
    const auto sourcePort = quint16(datagram.senderPort());
    // The association belongs to the first local program that uses it; datagrams of any other
    // source would otherwise redirect the answers to themselves.
    if (_clientUdpPort == 0) {
        // Port 0 doubles as the mark for "no client yet", so a source with that port must not
        // claim the association.
        if (!source.isLoopback() || sourcePort == 0)
            return;
        _clientUdpAddress = source;
        _clientUdpPort = sourcePort;
    } else if (!sameEndpoint(source, sourcePort, _clientUdpAddress, _clientUdpPort)) {
        return;
    }
    const QByteArray data = datagram.data();
    if (!_owner.isShaping()) {
        if (_sendHeldBackFirst())
            _sendDatagram(data, _upstreamUdpAddress, _upstreamUdpPort);
        return;
    }
    if (data.isEmpty())
        return;
    if (_isOversizedDatagram(data.size())) {
        _dropOversizedDatagram(data.size(), "upload");
        return;
    }
    // A datagram cannot be sent in parts like a stream, so its tokens are taken whole or not at
    // all. Without them it waits, and its size is added to the byte count by which
    // hasWaitingData() knows of it.
    if (!_owner.takeWholeTokens(RateLimitingProxy::Direction::upload, data.size())) {
        _uploadDatagrams.push_back(data);
        _uploadDatagramBytes += data.size();
        scheduleDrainIfNeeded();
        return;
    }
    _sendDatagram(data, _upstreamUdpAddress, _upstreamUdpPort);
}

void ProxyConnection::handleUdpFromUpstream(const QNetworkDatagram& datagram)
{
    // Until the client has sent its first datagram its UDP address is unknown, so an answer
    // arriving earlier has no destination and is dropped.
    if (_closed || !_udpRelay || _clientUdpAddress.isNull() || _clientUdpPort == 0)
        return;
    const QByteArray data = datagram.data();
    if (!_owner.isShaping()) {
        if (_sendHeldBackFirst())
            _sendDatagram(data, _clientUdpAddress, _clientUdpPort);
        return;
    }
    if (data.isEmpty())
        return;
    if (_isOversizedDatagram(data.size())) {
        _dropOversizedDatagram(data.size(), "download");
        return;
    }
    if (!_owner.takeWholeTokens(RateLimitingProxy::Direction::download, data.size())) {
        _downloadDatagrams.push_back(data);
        _downloadDatagramBytes += data.size();
        scheduleDrainIfNeeded();
        return;
    }
    _sendDatagram(data, _clientUdpAddress, _clientUdpPort);
}

void ProxyConnection::_sendDatagram(const QByteArray& data, const QHostAddress& address, quint16 port)
{
    // A datagram that cannot be sent is lost, as UDP allows; the association stays.
    if (_udpRelay)
        _udpRelay->writeDatagram(data, address, port);
}

// A full bucket never holds enough tokens for it, so waiting would hold it for ever.
bool ProxyConnection::_isOversizedDatagram(qsizetype size) const
{
    return double(size) > _owner.capacity();
}

void ProxyConnection::_dropOversizedDatagram(qsizetype size, const char* direction) const
{
    _owner.log(QStringLiteral("Dropped a UDP datagram (%1) of %2 bytes: larger than the bucket capacity of %3 bytes")
                    .arg(QLatin1String(direction))
                    .arg(size)
                    .arg(qint64(_owner.capacity())));
}

// ---------------------------------------------------------------- shaped paths

void ProxyConnection::handleDownstreamData(const QByteArray& chunk)
{
    if (_closed || _clientEnded)
        return;
    if (!_owner.isShaping()) {
        if (_sendHeldBackFirst() && !_writeToClient(chunk))
            close();
        return;
    }
    // The pause stops later reads of the upstream; the chunk in hand has already left the socket
    // and is still queued or sent below.
    if (_downloadQueue.length() > _owner.effectivePauseThreshold() && !_upstreamPaused)
        _upstreamPaused = true;
    // New bytes go behind those that wait, even if tokens are available now; sending them directly
    // would overtake the queue and scramble the stream.
    if (!_downloadQueue.isEmpty()) {
        _downloadQueue.add(chunk);
        scheduleDrainIfNeeded();
        return;
    }
    const qint64 size = chunk.size();
    const qint64 allowed = _owner.takeTokens(RateLimitingProxy::Direction::download, size);
    if (allowed == size) {
        if (!_writeToClient(chunk)) {
            close();
            return;
        }
        checkResumeUpstream();
        return;
    }
    // With 1000 bytes and 400 tokens, the first 400 are written and a piece of the same chunk with
    // offset 400 and length 600 is queued. The tokens for the written part are already spent, so
    // the drain pays for the rest alone.
    if (allowed >= 1) {
        if (!_writeToClient(QByteArrayView(chunk).first(allowed))) {
            close();
            return;
        }
        _downloadQueue.add(ByteQueue::Piece{chunk, allowed, size - allowed});
    } else {
        _downloadQueue.add(chunk);
    }
    scheduleDrainIfNeeded();
}

// The client-to-upstream counterpart of handleDownstreamData(), with the same order of checks:
// pause, queue behind waiting bytes, then split by tokens. The unsent rest of a split is queued as
// an array of its own, not as a piece of the chunk.
void ProxyConnection::handleUpstreamWrite(const QByteArray& chunk)
{
    if (_closed || !_upstream || _upstreamEnded)
        return;
    if (!_owner.isShaping()) {
        if (_sendHeldBackFirst() && !_writeToUpstream(chunk))
            close();
        return;
    }
    if (_uploadQueue.length() > _owner.effectivePauseThreshold() && !_clientPaused)
        _clientPaused = true;
    if (!_uploadQueue.isEmpty()) {
        _uploadQueue.add(chunk);
        scheduleDrainIfNeeded();
        return;
    }
    const qint64 size = chunk.size();
    const qint64 allowed = _owner.takeTokens(RateLimitingProxy::Direction::upload, size);
    if (allowed == size) {
        if (!_writeToUpstream(chunk)) {
            close();
            return;
        }
        checkResumeClient();
        return;
    }
    if (allowed >= 1) {
        if (!_writeToUpstream(chunk.first(allowed))) {
            close();
            return;
        }
        _uploadQueue.add(chunk.sliced(allowed));
    } else {
        _uploadQueue.add(chunk);
    }
    scheduleDrainIfNeeded();
}

// Resuming has a threshold separate from the one for pausing. The read is scheduled explicitly
// because the socket does not announce again the bytes it already holds.
void ProxyConnection::checkResumeUpstream()
{
    if (_upstreamPaused && _downloadQueue.length() < _owner.effectiveResumeThreshold()) {
        _upstreamPaused = false;
        _scheduleUpstreamRead();
    }
}

void ProxyConnection::checkResumeClient()
{
    if (_clientPaused && _uploadQueue.length() < _owner.effectiveResumeThreshold()) {
        _clientPaused = false;
        _scheduleClientRead();
    }
}

// Safe to call after any change to the queues: it asks for a drain when stream bytes or datagrams
// wait, and otherwise does nothing.
void ProxyConnection::scheduleDrainIfNeeded()
{
    if (!_closed && hasWaitingData())
        _drain->schedule(this);
}

void ProxyConnection::drainPendingData(qint64 downloadBudget, qint64 uploadBudget)
{
    if (_closed)
        return;
    if (!_downloadQueue.isEmpty()) {
        // Asks for no more tokens than there are bytes to send: with a budget of 8000 and 3000
        // bytes queued, it asks for 3000. The bucket may grant less, and the rest stays queued.
        const qint64 take = _owner.takeTokens(RateLimitingProxy::Direction::download,
                                              std::min<qint64>(downloadBudget, _downloadQueue.length()));
        if (take > 0) {
            for (const ByteQueue::Piece& piece : _downloadQueue.takeViews(take)) {
                // A piece that covers its whole chunk goes out as the array itself; a partial one
                // goes out as a view of its range.
                const bool written = piece.isWholeChunk() ? _writeToClient(piece.chunk) : _writeToClient(piece.view());
                if (!written) {
                    close();
                    return;
                }
            }
        }
        // Checked even when no tokens were granted, as the thresholds come from the owner and are
        // read afresh on each call.
        checkResumeUpstream();
    }
    if (!_uploadQueue.isEmpty() && _upstream) {
        const qint64 take = _owner.takeTokens(RateLimitingProxy::Direction::upload,
                                              std::min<qint64>(uploadBudget, _uploadQueue.length()));
        if (take > 0) {
            if (!_writeToUpstream(_uploadQueue.take(take))) {
                close();
                return;
            }
        }
        checkResumeClient();
    }
    const auto drainDatagrams = [this](std::deque<QByteArray>& waiting, qint64& waitingBytes,
                                       RateLimitingProxy::Direction bucket, qint64 budget, const QHostAddress& address,
                                       quint16 port, const char* direction) {
        while (!waiting.empty() && budget >= 1) {
            const QByteArray& first = waiting.front();
            const qint64 size = first.size();
            // The size is tested again because the bucket's capacity can differ from what it was
            // when the datagram was queued. One that no longer fits would otherwise block the
            // front of the queue for good.
            if (size == 0 || _isOversizedDatagram(size)) {
                if (size > 0)
                    _dropOversizedDatagram(size, direction);
                waitingBytes -= size;
                waiting.pop_front();
                continue;
            }
            // Stops at the first datagram that does not fit, so those behind it keep their order.
            // With a budget of 1500 and datagrams of 1000 and 800 bytes, the first is sent and the
            // second waits, as 500 is left.
            if (budget < size || !_owner.takeWholeTokens(bucket, size))
                break;
            // Sent before pop_front(), since first refers to the element inside the queue.
            _sendDatagram(first, address, port);
            waitingBytes -= size;
            budget -= size;
            waiting.pop_front();
        }
    };
    if (_udpRelay && !_downloadDatagrams.empty() && _clientUdpPort > 0) {
        drainDatagrams(_downloadDatagrams, _downloadDatagramBytes, RateLimitingProxy::Direction::download, downloadBudget,
                       _clientUdpAddress, _clientUdpPort, "download");
    }
    if (_udpRelay && !_uploadDatagrams.empty() && _upstreamUdpPort > 0) {
        drainDatagrams(_uploadDatagrams, _uploadDatagramBytes, RateLimitingProxy::Direction::upload, uploadBudget,
                       _upstreamUdpAddress, _upstreamUdpPort, "upload");
    }
    // This drain may have emptied the last queue of a side that has already ended, and no further
    // socket signal would come to close the connection.
    _finishIfDrained();
}

// Shaping is switched off on the main thread, and this thread's flush of what waits may still be
// on its way: what was held back goes out before anything read after it.
bool ProxyConnection::_sendHeldBackFirst()
{
    if (!_downloadQueue.isEmpty() || !_uploadQueue.isEmpty() || _downloadDatagramBytes > 0 || _uploadDatagramBytes > 0)
        flushHeldBack();
    // The flush can close the connection, through a failed write or because it emptied the queue
    // of an ended side. The caller must then not write the new data.
    return !_closed;
}

// Sends all that waits without taking tokens, for when shaping is off. Stream bytes go first, then
// datagrams; a failed stream write closes the connection and drops the rest.
void ProxyConnection::flushHeldBack()
{
    if (_closed)
        return;
    for (const ByteQueue::Piece& piece : _downloadQueue.takeViews(_downloadQueue.length())) {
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
    // The queue is swapped for an empty one before the loop, so the sending works on a list that
    // nothing else can change.
    for (const QByteArray& datagram : std::exchange(_downloadDatagrams, {}))
        _sendDatagram(datagram, _clientUdpAddress, _clientUdpPort);
    for (const QByteArray& datagram : std::exchange(_uploadDatagrams, {}))
        _sendDatagram(datagram, _upstreamUdpAddress, _upstreamUdpPort);
    _downloadDatagramBytes = 0;
    _uploadDatagramBytes = 0;
    // The pauses must be lifted here: the unshaped paths do not call the resume checks, so a side
    // paused under shaping would otherwise not be read again.
    if (std::exchange(_upstreamPaused, false))
        _scheduleUpstreamRead();
    if (std::exchange(_clientPaused, false))
        _scheduleClientRead();
    _finishIfDrained();
}
