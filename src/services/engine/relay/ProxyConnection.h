#pragma once

#include "base/Async.h"
#include "services/engine/relay/ByteQueue.h"
#include "services/engine/relay/PassOnBuffer.h"
#include "services/engine/relay/SocksFrame.h"
#include "services/engine/relay/SocksHandshakeStage.h"
#include "services/engine/relay/UnfinishedOpenings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class QNetworkDatagram;
class QTimer;
class RateLimitingProxy;
class ShapingDrain;

// One client connection of the relay: the accepted socket, its connection to the SOCKS
// inbound, the relayed negotiation, the datagram relay of a UDP ASSOCIATE and what the
// shaping holds back in each direction. Download runs from the inbound to the client,
// upload the other way; each direction keeps its bytes in arrival order.
class ProxyConnection : public QObject
{
    Q_OBJECT
public:
    // Unshaped writes pause the source while the destination has this much unsent, so a slow
    // reader never makes the relay buffer without bound.
    static constexpr qint64 writeBacklogHigh = 1048576;
    static constexpr qint64 writeBacklogLow = 262144;
    static constexpr qint64 socketReadBufferSize = 1048576;
    // What one read of the unshaped path moves at most.
    static constexpr qint64 passBufferSize = 262144;

    // Made on the thread that serves it until it is gone; `drain` is that thread's. The
    // opening is marked finished once the negotiation is through or the connection closed.
    ProxyConnection(QTcpSocket* client, RateLimitingProxy& owner, ShapingDrain& drain,
                    std::shared_ptr<UnfinishedOpenings::Opening> opening = {});
    ~ProxyConnection() override;

    void start();
    // Ends the connection: nothing more is read, what waits is dropped, the client socket
    // closes the orderly way (given up after a stall). The upstream is destroyed, unless a
    // stream end brought the close: then it too may send what it holds first.
    void close();
    // Finishes when both sockets are gone.
    QCoro::Task<void> whenClosed() const;
    // Destroys whatever socket is still closing.
    void abortNow();

    bool isClosed() const { return _closed; }
    // Open and its negotiation not complete yet.
    bool isNegotiating() const { return !_closed && _stage != SocksHandshakeStage::complete; }
    bool hasWaitingData() const;

    void handleClientData(const QByteArray& chunk);
    void handleUpstreamData(const QByteArray& chunk);
    void processSocksHandshake();
    void flushPostHandshakeBuffers();
    void completeUdpAssociateHandshake();
    void ensureUdpRelay();
    void handleUdpFromClient(const QNetworkDatagram& datagram);
    void handleUdpFromUpstream(const QNetworkDatagram& datagram);
    static std::optional<std::pair<QHostAddress, quint16>> parseSocksBindAddress(const QByteArray& reply);

    void handleDownstreamData(const QByteArray& chunk);
    void handleUpstreamWrite(const QByteArray& chunk);
    void scheduleDrainIfNeeded();
    void drainPendingData(qint64 downloadBudget, qint64 uploadBudget);
    void checkResumeUpstream();
    void checkResumeClient();
    // Shaping was switched off: everything held back goes out now, in order.
    void flushHeldBack();

    QTcpSocket* clientSocket() const { return _client; }
    QUdpSocket* udpRelaySocket() const { return _udpRelay; }

    // Fields, in the relay's order.
    QPointer<QTcpSocket> _client;
    RateLimitingProxy& _owner;
    ShapingDrain* _drain;
    QPointer<QTcpSocket> _upstream;
    bool _closed = false;
    ByteQueue _clientHandshakeBuffer;
    ByteQueue _upstreamHandshakeBuffer;
    SocksHandshakeStage _stage = SocksHandshakeStage::methodRequest;
    int _command = 0;
    std::optional<QByteArray> _pendingUdpReply;
    bool _udpCompletionInProgress = false;
    QPointer<QUdpSocket> _udpRelay;
    QHostAddress _upstreamUdpAddress;
    quint16 _upstreamUdpPort = 0;
    QHostAddress _clientUdpAddress;
    quint16 _clientUdpPort = 0;
    std::deque<QByteArray> _uploadDatagrams;
    std::deque<QByteArray> _downloadDatagrams;
    qint64 _uploadDatagramBytes = 0;
    qint64 _downloadDatagramBytes = 0;
    ByteQueue _downloadQueue;
    ByteQueue _uploadQueue;
    bool _upstreamPaused = false;
    bool _clientPaused = false;

    // A side whose stream ended while the shaping still held bytes for the other side: the
    // connection stays until those bytes are out, then closes.
    bool _upstreamEnded = false;
    bool _clientEnded = false;
    bool _downloadBacklogged = false;
    bool _uploadBacklogged = false;

private:
    void _openUpstream();
    void _onUpstreamConnected();
    void _startDataPath();
    void _readClient();
    void _readUpstream();
    void _scheduleClientRead();
    void _scheduleUpstreamRead();
    void _onClientEnded();
    void _onUpstreamEnded();
    void _finishIfDrained();
    [[nodiscard]] bool _sendHeldBackFirst();
    bool _writeToClient(const QByteArray& bytes);
    bool _writeToClient(QByteArrayView bytes);
    bool _writeToUpstream(const QByteArray& bytes);
    void _passOn(QTcpSocket& from, bool download);
    void _readUdpRelay();
    void _sendDatagram(const QByteArray& data, const QHostAddress& address, quint16 port);
    bool _isOversizedDatagram(qsizetype size) const;
    void _dropOversizedDatagram(qsizetype size, const char* direction) const;
    bool _handshakeStep();
    void _readNegotiation();
    void _noteClientWait(bool waiting);
    void _completeNegotiation();
    qsizetype _negotiationBytesWanted(bool client) const;
    bool _acceptsFrame(const SocksFrame::Reading& frame);
    void _closeSocket(QTcpSocket* socket, bool orderly);
    void _releaseSocket();
    void _endOpening();

    QMetaObject::Connection _firstBytes;
    QTimer* _connectTimer = nullptr;
    QTimer* _negotiationTimer = nullptr;
    bool _upstreamConnected = false;
    int _socketsClosing = 0;
    Async::Completer<> _closedSignal;
    PassOnBuffer _downloadPassBuffer{passBufferSize};
    PassOnBuffer _uploadPassBuffer{passBufferSize};
    std::shared_ptr<UnfinishedOpenings::Opening> _opening;
};
