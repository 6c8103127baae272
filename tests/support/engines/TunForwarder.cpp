/*
 * Relays each client of a loopback server to one fixed destination through a SOCKS5 proxy.
 * accept() gives every connection its own stage and buffers, shared by the socket handlers, and
 * moves it from greeting to connecting to piping. Client bytes pass through takeFromClient(),
 * which holds them until piping starts, and proxy bytes through handBack(). Both add to one total
 * for all connections and signal the change.
 */
#include "TunForwarder.h"

#include <QTcpSocket>
#include <memory>

namespace {
// Where the SOCKS5 exchange of one upstream connection stands.
enum class Stage { greeting, connecting, piping, closed };

// Four header bytes, four address bytes and two port bytes.
constexpr qsizetype socksReplyLength = 10; // an IPv4 bound address, as the stand-ins answer
} // namespace

TunForwarder::TunForwarder(QHostAddress proxyAddress, quint16 proxyPort, QHostAddress destination,
                           quint16 destinationPort, QObject* parent)
    : QObject(parent), _proxyAddress(std::move(proxyAddress)), _proxyPort(proxyPort),
      _destination(std::move(destination)), _destinationPort(destinationPort)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = _server.nextPendingConnection())
            accept(client);
    });
}

bool TunForwarder::listen()
{
    return _server.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QByteArray TunForwarder::connectRequest() const
{
    const quint32 address = _destination.toIPv4Address();
    QByteArray request("\x05\x01\x00\x01", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        request.append(char((address >> shift) & 0xff));
    request.append(char(_destinationPort >> 8)).append(char(_destinationPort & 0xff));
    return request;
}

void TunForwarder::takeFromClient(QTcpSocket* client, QByteArray& pending, QTcpSocket* upstream, bool piping)
{
    const QByteArray bytes = client->readAll();
    if (!bytes.isEmpty()) {
        // The adapter has sent them, whether or not the upstream takes them yet.
        _traffic.uplink += bytes.size();
        emit trafficCounted();
        pending += bytes;
    }
    // The exchange empties the buffer as it passes the bytes on, so the next call cannot send them
    // again.
    if (piping && !pending.isEmpty())
        upstream->write(std::exchange(pending, {}));
}

void TunForwarder::handBack(QTcpSocket* client, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // Counted before the client can see them, so a reader of the counters never lags behind.
    _traffic.downlink += bytes.size();
    emit trafficCounted();
    client->write(bytes);
}

void TunForwarder::accept(QTcpSocket* client)
{
    // As a child of the client, the upstream socket is deleted with it. The shared pointers
    // captured by the handlers keep the stage and buffers alive after accept() returns.
    auto* upstream = new QTcpSocket(client);
    auto stage = std::make_shared<Stage>(Stage::greeting);
    auto pending = std::make_shared<QByteArray>();
    auto reply = std::make_shared<QByteArray>();
    auto close = [client, stage] {
        *stage = Stage::closed;
        client->disconnectFromHost();
    };
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    connect(client, &QTcpSocket::readyRead, upstream, [=, this] {
        takeFromClient(client, *pending, upstream, *stage == Stage::piping);
    });
    connect(upstream, &QTcpSocket::connected, client, [upstream] { upstream->write(QByteArray("\x05\x01\x00", 3)); });
    // A failed connect emits no disconnected signal, so the client has to be closed here. Once
    // piping, the disconnected handler does it, after handing back what is still buffered.
    connect(upstream, &QTcpSocket::errorOccurred, client, [=] {
        if (*stage != Stage::piping)
            close();
    });
    connect(upstream, &QTcpSocket::disconnected, client, [=, this] {
        if (*stage == Stage::piping) {
            handBack(client, upstream->readAll());
        }
        close();
    });
    connect(upstream, &QTcpSocket::readyRead, client, [=, this] {
        if (*stage == Stage::piping) {
            handBack(client, upstream->readAll());
            return;
        }
        *reply += upstream->readAll();
        // TCP may split or join the proxy's replies, so they gather in one buffer. The connecting
        // check below is a separate if, not an else, so a single read can complete both steps.
        if (*stage == Stage::greeting && reply->size() >= 2) {
            if (reply->left(2) != QByteArray("\x05\x00", 2)) {
                close();
                return;
            }
            reply->remove(0, 2);
            *stage = Stage::connecting;
            upstream->write(connectRequest());
        }
        if (*stage == Stage::connecting && reply->size() >= socksReplyLength) {
            if (reply->at(0) != 5 || reply->at(1) != 0) {
                close();
                return;
            }
            *stage = Stage::piping;
            // Anything after the tenth byte already comes from the destination and belongs to the
            // client.
            handBack(client, reply->mid(socksReplyLength));
            reply->clear();
            // Sends what the client wrote during the handshake; otherwise those bytes would wait
            // until the client sent more.
            takeFromClient(client, *pending, upstream, true);
        }
    });
    upstream->connectToHost(_proxyAddress, _proxyPort);
}
