/*
 * Runs a small SOCKS5 or HTTP proxy that connects to loopback destinations only. accept collects a
 * client's bytes until the handler for its kind has a whole handshake; the handler then refuses it
 * or calls openUpstream, which connects and hands both sockets to pipe. Traffic is added to the
 * shared counters under this inbound's tag, and handshake replies are not counted. A stalled
 * receive side silences everything sent to the client while uplink data still flows.
 */
#include "ProxyInbound.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

namespace {
// The replies contain zero bytes, so each needs its explicit length of 10. The second byte tells
// the client the outcome.
const QByteArray socksOk("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray socksNotAllowed("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray socksRefused("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray socksUnsupported("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10);
} // namespace

ProxyInbound::ProxyInbound(Kind kind, QString tag, TrafficCounters& counters, QObject* parent)
    : QObject(parent), _kind(kind), _tag(std::move(tag)), _counters(counters)
{
    // Indexing creates a zero entry, so the tag is listed before any traffic has passed.
    _counters.byInbound[_tag];
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = _server.nextPendingConnection())
            accept(client);
    });
}

bool ProxyInbound::listen(const QHostAddress& address, quint16 port)
{
    return _server.listen(address, port);
}

void ProxyInbound::sendToClient(QTcpSocket* client, const QByteArray& bytes)
{
    // A stalled receive side drops what would go back, as a broken downlink loses it.
    if (!_receiveStalled)
        client->write(bytes);
}

bool ProxyInbound::isLoopbackDestination(const QString& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void ProxyInbound::accept(QTcpSocket* client)
{
    auto buffer = std::make_shared<QByteArray>();
    // Stage 0 awaits the SOCKS greeting and 1 the SOCKS request; -1 means the handshake has been
    // consumed and -2 that it was refused. HTTP goes straight from 0 to -1.
    auto stage = std::make_shared<int>(0);
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, client, [this, client, buffer, stage] {
        // Bytes that arrive while the upstream is still connecting stay in the socket, where pipe
        // picks them up.
        if (*stage < 0)
            return; // piping: the pipe's own handler reads
        *buffer += client->readAll();
        if (_kind == Kind::socks5)
            handleSocks(client, *buffer, *stage);
        else
            handleHttp(client, *buffer, *stage);
    });
}

// May run many times on a growing buffer and takes bytes off only once a message is complete.
// Stage 0 falls through to stage 1, because a client may send greeting and request together and no
// further readyRead would come for the second.
void ProxyInbound::handleSocks(QTcpSocket* client, QByteArray& buffer, int& stage)
{
    if (stage == 0) {
        if (buffer.size() < 2)
            return;
        // The unsigned cast keeps counts above 127 from turning negative. The greeting 05 01 00
        // lists one method and is complete at 3 bytes.
        const int methods = quint8(buffer[1]);
        if (buffer.size() < 2 + methods)
            return;
        // Only "no authentication", method 0, is supported, so a client that does not offer it is
        // turned away.
        if (buffer[0] != 5 || !buffer.mid(2, methods).contains('\0')) {
            sendToClient(client, QByteArray("\x05\xff", 2));
            client->disconnectFromHost();
            stage = -2;
            return;
        }
        buffer.remove(0, 2 + methods);
        sendToClient(client, QByteArray("\x05\x00", 2));
        stage = 1;
    }
    if (stage == 1) {
        // Five bytes reach the address type at index 3 and, for a name, its length at index 4.
        if (buffer.size() < 5)
            return;
        const int atyp = quint8(buffer[3]);
        int addressLength = 0;
        int offset = 4;
        if (atyp == 1)
            addressLength = 4;
        else if (atyp == 4)
            addressLength = 16;
        else if (atyp == 3) {
            addressLength = quint8(buffer[4]);
            offset = 5;
        } else {
            sendToClient(client, socksUnsupported);
            client->disconnectFromHost();
            stage = -2;
            return;
        }
        // For the name "localhost" the offset is 5 and the length 9, so 16 bytes are needed and
        // the port sits at indexes 14 and 15.
        if (buffer.size() < offset + addressLength + 2)
            return;
        const QByteArray raw = buffer.mid(offset, addressLength);
        QString host;
        if (atyp == 1)
            host = QHostAddress(quint32((quint8(raw[0]) << 24) | (quint8(raw[1]) << 16) | (quint8(raw[2]) << 8)
                                        | quint8(raw[3])))
                       .toString();
        else if (atyp == 4)
            host = QHostAddress(reinterpret_cast<const quint8*>(raw.constData())).toString();
        else
            host = QString::fromUtf8(raw);
        // The port is sent high byte first: 1F 90 gives 8080.
        const quint16 port = quint16((quint8(buffer[offset + addressLength]) << 8) | quint8(buffer[offset + addressLength + 1]));
        // Data sent ahead of the reply is kept and becomes the first bytes written upstream.
        const QByteArray rest = buffer.mid(offset + addressLength + 2);
        buffer.clear();
        stage = -1;
        if (!isLoopbackDestination(host)) {
            sendToClient(client, socksNotAllowed);
            client->disconnectFromHost();
            return;
        }
        openUpstream(client, host, port, socksOk, rest, socksRefused);
    }
}

// Waits for the complete header block, then either opens a tunnel for CONNECT or forwards a plain
// request whose target is an absolute http URL.
void ProxyInbound::handleHttp(QTcpSocket* client, QByteArray& buffer, int& stage)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    stage = -1;
    const QByteArray head = buffer.left(headerEnd + 4);
    const QByteArray rest = buffer.mid(headerEnd + 4);
    buffer.clear();
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = head.left(lineEnd).split(' ');
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const QByteArray badGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (requestLine.size() != 3) {
        sendToClient(client, badRequest);
        client->disconnectFromHost();
        return;
    }
    if (requestLine[0] == "CONNECT") {
        const QByteArray target = requestLine[1];
        // The last colon separates the port, since IPv6 addresses contain colons themselves:
        // "[::1]:8443" splits into "[::1]" and 8443. The brackets are then removed because
        // QHostAddress does not parse them.
        const qsizetype colon = target.lastIndexOf(':');
        QString host = QString::fromUtf8(target.left(colon));
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        const quint16 port = target.mid(colon + 1).toUShort();
        if (!isLoopbackDestination(host)) {
            sendToClient(client, forbidden);
            client->disconnectFromHost();
            return;
        }
        openUpstream(client, host, port, "HTTP/1.1 200 Connection established\r\n\r\n", rest, badGateway);
        return;
    }
    const QUrl url(QString::fromUtf8(requestLine[1]));
    // A target such as "/index.html" has no scheme or host to connect to, so it gets a 400.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        sendToClient(client, badRequest);
        client->disconnectFromHost();
        return;
    }
    if (!isLoopbackDestination(url.host())) {
        sendToClient(client, forbidden);
        client->disconnectFromHost();
        return;
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    const QByteArray forwarded = requestLine[0] + ' ' + path + ' ' + requestLine[2] + head.mid(lineEnd) + rest;
    // The success reply is empty here because the client expects the upstream's own response.
    openUpstream(client, url.host(), quint16(url.port(80)), {}, forwarded, badGateway);
}

void ProxyInbound::openUpstream(QTcpSocket* client, const QString& host, quint16 port, QByteArray onConnectedReply,
                                QByteArray firstUpstreamBytes, QByteArray failureReply)
{
    // As a child of the client socket, the upstream is deleted along with it.
    auto* upstream = new QTcpSocket(client);
    // The success reply must go out before pipe starts, or upstream data could reach the client
    // ahead of it. The first bytes are counted here because they do not pass through pipe's
    // forward.
    connect(upstream, &QTcpSocket::connected, client, [=, this] {
        if (!onConnectedReply.isEmpty())
            sendToClient(client, onConnectedReply);
        if (!firstUpstreamBytes.isEmpty()) {
            _counters.byInbound[_tag].uplink += firstUpstreamBytes.size();
            upstream->write(firstUpstreamBytes);
        }
        pipe(client, upstream);
    });
    // The failure reply is meant for a connection that never opened. Once piping has begun it
    // would land in the middle of the client's data, so the property rules it out.
    connect(upstream, &QTcpSocket::errorOccurred, client, [=, this] {
        if (upstream->state() != QAbstractSocket::ConnectedState && client->state() == QAbstractSocket::ConnectedState
            && !upstream->property("piping").toBool()) {
            sendToClient(client, failureReply);
            client->disconnectFromHost();
        }
    });
    upstream->connectToHost(host, port);
}

void ProxyInbound::pipe(QTcpSocket* client, QTcpSocket* upstream)
{
    upstream->setProperty("piping", true);
    auto forward = [this](QTcpSocket* from, QTcpSocket* to, bool fromClient) {
        // Reading comes before the stall test, so stalled downlink bytes are drained and lost,
        // neither counted nor delivered later.
        const QByteArray bytes = from->readAll();
        if (bytes.isEmpty() || (!fromClient && _receiveStalled))
            return;
        auto& pair = _counters.byInbound[_tag];
        (fromClient ? pair.uplink : pair.downlink) += bytes.size();
        to->write(bytes);
    };
    connect(client, &QTcpSocket::readyRead, upstream, [=] { forward(client, upstream, true); });
    connect(upstream, &QTcpSocket::readyRead, client, [=] { forward(upstream, client, false); });
    // Whatever the upstream sent last is passed on before the client is closed.
    connect(upstream, &QTcpSocket::disconnected, client, [=] {
        forward(upstream, client, false);
        client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, upstream, [=] { upstream->disconnectFromHost(); });
    // Both directions are run once by hand, because bytes that arrived before the handlers were
    // connected would not raise readyRead again.
    forward(client, upstream, true);
    forward(upstream, client, false);
}
