#include "services/engine/relay/HttpToSocksProxy.h"

#include "base/Async.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/relay/HttpRequestHead.h"
#include "services/engine/relay/OrderlySocketClose.h"
#include "services/engine/relay/ProxyTarget.h"
#include "services/engine/relay/SocketChunkReader.h"
#include "services/engine/relay/SocketConnectWait.h"
#include "services/engine/relay/SocketPipe.h"
#include "services/engine/relay/SocketReceive.h"
#include "services/engine/relay/SocketSend.h"

#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

namespace {
const char* closingProperty = "quorviaClosing";

QByteArray statusLine(int status)
{
    switch (status) {
    case 400:
        return "HTTP/1.1 400 Bad Request\r\n";
    case 502:
        return "HTTP/1.1 502 Bad Gateway\r\n";
    default:
        return "HTTP/1.1 500 Internal Server Error\r\n";
    }
}

void abortSocket(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->setProperty(closingProperty, true);
    socket->abort();
    socket->deleteLater();
}
} // namespace

HttpToSocksProxy& HttpToSocksProxy::instance()
{
    static HttpToSocksProxy* _instance = new HttpToSocksProxy(); // lives until the process ends
    return *_instance;
}

HttpToSocksProxy::HttpToSocksProxy() = default;

void HttpToSocksProxy::log(const QString& message) const
{
    if (QThread::currentThread() == thread()) {
        _logger.write(message);
        return;
    }
    QMetaObject::invokeMethod(const_cast<HttpToSocksProxy*>(this), [this, message] { _logger.write(message); },
                              Qt::QueuedConnection);
}

// ---------------------------------------------------------------- start and stop

QCoro::Task<bool> HttpToSocksProxy::start()
{
    if (_running) {
        log("Already running");
        co_return true;
    }
    auto* server = new DescriptorListener(this);
    server->setListenBacklogSize(listenBacklog);
    // Loopback only, and exclusive: the port is never shared with another listener.
    if (!server->listen(QHostAddress::LocalHost, quint16(LocalPortSet::current().rateLimitHttpPort()))) {
        log("Failed to start: " + server->errorString());
        delete server;
        _running = false;
        co_return false;
    }
    _server = server;
    _running = true;
    _workers.start(std::max(0, _workerThreads));
    connect(server, &DescriptorListener::accepted, this, &HttpToSocksProxy::_accept);
    connect(server, &QTcpServer::acceptError, this, [this, server] { log("Server error: " + server->errorString()); });
    co_return true;
}

QCoro::Task<void> HttpToSocksProxy::stop()
{
    if (!_running && !_server)
        co_return;
    log("Stopping...");
    _running = false;
    if (_server) {
        _server->close();
        _server->deleteLater();
        _server = nullptr;
    }
    _readingHead.clear();
    co_await _closeEveryConnection();
    _workers.shutDown();
    log("Stopped");
}

// Every thread destroys what it serves in its own loop; the sockets go with their tunnels.
QCoro::Task<void> HttpToSocksProxy::_closeEveryConnection()
{
    const auto beginClose = [](QObject* object) {
        if (auto* socket = qobject_cast<QTcpSocket*>(object))
            abortSocket(socket);
        else
            object->deleteLater();
    };
    Async::Completer<> localClosed;
    _localBooks.closeAll(beginClose, _timings.closeStall, [localClosed]() mutable { localClosed.complete(); });
    co_await _workers.closeAll(beginClose, _timings.closeStall);
    co_await localClosed.wait(_timings.closeStall + _timings.closeStall);
}

void HttpToSocksProxy::_accept(qintptr descriptor)
{
    // Read here, where the port set changes: the serving thread only gets the number.
    const auto relayPort = quint16(LocalPortSet::current().rateLimitPort());
    // Not logged: a flood of such clients would otherwise fill the log as well.
    const auto evict = [this](const std::shared_ptr<UnfinishedOpenings::Opening>& oldest) { _abortHead(oldest); };
    if (_workers.count() == 0) {
        _serveDescriptor(descriptor, _readingHead.admit(-1, _timings.evictableAfter, evict), relayPort, _localBooks);
        return;
    }
    const auto watch = _readingHead.admit(_workers.next(), _timings.evictableAfter, evict);
    _workers.post(watch->worker, [this, descriptor, watch, relayPort](ConnectionWorker& books) {
        _serveDescriptor(descriptor, watch, relayPort, books);
    });
}

// On the serving thread: the socket is made there and stays there until it is gone.
void HttpToSocksProxy::_serveDescriptor(qintptr descriptor, const std::shared_ptr<UnfinishedOpenings::Opening>& watch,
                                        quint16 relayPort, ConnectionWorker& books)
{
    auto* client = new QTcpSocket();
    if (!client->setSocketDescriptor(descriptor)) {
        log("Server error: " + client->errorString());
        watch->finished = true;
        delete client;
        return;
    }
    watch->connection = client;
    books.track(client);
    Async::fireAndForget(_serveConnection(client, watch, relayPort, &books));
}

// Posted behind the connection's own start, so the serving thread has its socket by then.
void HttpToSocksProxy::_abortHead(const std::shared_ptr<UnfinishedOpenings::Opening>& watch)
{
    const auto abortIfStillReading = [watch](auto&&...) {
        if (!watch->finished)
            abortSocket(qobject_cast<QTcpSocket*>(watch->connection.data()));
    };
    if (watch->worker < 0)
        abortIfStillReading();
    else
        _workers.post(watch->worker, abortIfStillReading);
}

// The head and what followed it in the same reads: never more than one byte past the longest
// head, so a client cannot make the proxy buffer more, and within the head's time bound.
// Nothing when the client went, was too slow, or sent no blank line within the size.
QCoro::Task<std::optional<QByteArray>> HttpToSocksProxy::_readHead(QTcpSocket* clientSocket, SocketChunkReader& reader,
                                                                   UnfinishedOpenings::Opening& watch)
{
    QPointer<QTcpSocket> client = clientSocket;
    // Parented to the socket, so it goes with it; its expiry ends the wait below.
    QPointer<QTimer> deadline = new QTimer(clientSocket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, clientSocket, [clientSocket] { abortSocket(clientSocket); });
    deadline->start(_timings.headTimeout);
    const auto finish = [&deadline, &watch] {
        delete deadline.data();
        watch.finished = true;
    };
    QByteArray buffer;
    qsizetype scanned = 0;
    while (!HttpRequestHead::lengthIn(buffer, scanned)) {
        scanned = buffer.size();
        if (buffer.size() > HttpRequestHead::maxSize) {
            _answer(client, 400);
            finish();
            co_return std::nullopt;
        }
        // Only a wait for bytes the client has not sent counts toward the limit of unfinished heads.
        if (!SocketReceive::mayHoldBytes(*clientSocket))
            watch.startWaitingOnClient();
        const std::optional<QByteArray> chunk = co_await reader.next(HttpRequestHead::maxSize + 1 - buffer.size());
        watch.stopWaitingOnClient();
        if (!chunk || !client) {
            abortSocket(client);
            finish();
            co_return std::nullopt;
        }
        buffer += *chunk;
    }
    finish();
    co_return std::move(buffer);
}

QCoro::Task<void> HttpToSocksProxy::_serveConnection(QPointer<QTcpSocket> client, std::shared_ptr<UnfinishedOpenings::Opening> watch,
                                                     quint16 relayPort, QPointer<ConnectionWorker> books)
{
    auto reader = std::make_shared<SocketChunkReader>(client.data());
    const std::optional<QByteArray> read = co_await _readHead(client, *reader, *watch);
    if (!read || !client)
        co_return;
    const QByteArray& buffer = *read;
    const std::optional<qsizetype> headLength = HttpRequestHead::lengthIn(buffer);
    const std::optional<HttpRequestHead> head =
        *headLength <= HttpRequestHead::maxSize ? HttpRequestHead::parse(QByteArrayView(buffer).first(*headLength))
                                                : std::nullopt;
    if (!head) {
        _answer(client, 400);
        co_return;
    }
    // Built as a named value: a braced temporary inside co_await is destroyed twice by GCC 12.
    Request request{client,       reader,      head->method, head->target, head->fields, buffer.sliced(*headLength),
                    books,        relayPort};
    co_await handleRequest(std::move(request));
}

// ---------------------------------------------------------------- requests

QCoro::Task<void> HttpToSocksProxy::handleRequest(Request request)
{
    QPointer<QTcpSocket> client = request.client;
    try {
        if (request.method == "CONNECT") {
            const std::optional<ProxyTarget> target = ProxyTarget::fromConnectTarget(request.target);
            if (!target) {
                _answer(client, 400);
                co_return;
            }
            co_await handleConnect(std::move(request), target->host, target->port);
        } else {
            const std::optional<ProxyTarget> target = ProxyTarget::fromAbsoluteUri(request.target);
            if (!target) {
                _answer(client, 400);
                co_return;
            }
            co_await handleHttp(std::move(request), target->host, target->port, target->pathAndQuery);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error handling request: ") + QString::fromUtf8(error.what()));
        _answer(client, 500);
    }
}

// Opens a relay socket and negotiates the target over SOCKS5. On failure the client has its
// answer (502) or is gone, and no socket is returned; bytes that came with the SOCKS reply
// are left in `buffer`.
QCoro::Task<QPointer<QTcpSocket>> HttpToSocksProxy::openTunnel(const Request& request, QByteArray host, quint16 port,
                                                                QString kind, QByteArray& buffer)
{
    QPointer<QTcpSocket> client = request.client;
    QPointer<QTcpSocket> relay = new QTcpSocket();
    if (request.books)
        request.books->track(relay.data());
    if (const std::optional<QString> error = co_await _connectToRelay(relay, request.relayPort)) {
        log(kind + " error: " + *error);
        abortSocket(relay);
        _answer(client, 502);
        co_return QPointer<QTcpSocket>();
    }
    SocketReceive::markDrained(*relay); // nothing sent yet, so nothing to read
    SocketChunkReader relayReader(relay);
    const bool negotiated = co_await socks5Handshake(relay, relayReader, buffer, host, port);
    relayReader.stop();
    if (!negotiated || !relay) {
        abortSocket(relay);
        _answer(client, 502);
        co_return QPointer<QTcpSocket>();
    }
    if (!client || client->state() != QAbstractSocket::ConnectedState) {
        abortSocket(relay);
        abortSocket(client);
        co_return QPointer<QTcpSocket>();
    }
    co_return relay;
}

QCoro::Task<void> HttpToSocksProxy::handleConnect(Request request, QByteArray host, quint16 port)
{
    QPointer<QTcpSocket> client = request.client;
    QByteArray buffer;
    QPointer<QTcpSocket> relay = co_await openTunnel(request, host, port, QStringLiteral("CONNECT"), buffer);
    if (!relay)
        co_return;
    request.reader->stop();
    // The tunnel's first bytes may have come with the SOCKS reply.
    SocketSend::send(*client, "HTTP/1.1 200 Connection Established\r\n\r\n" + buffer);
    if (!request.bodyStart.isEmpty())
        SocketSend::send(*relay, request.bodyStart); // the client's first bytes came with its head
    _carryOn(request, relay, ProxyTunnel::Kind::connect);
}

QCoro::Task<void> HttpToSocksProxy::handleHttp(Request request, QByteArray host, quint16 port, QByteArray pathAndQuery)
{
    QPointer<QTcpSocket> client = request.client;
    QByteArray buffer;
    QPointer<QTcpSocket> relay = co_await openTunnel(request, host, port, QStringLiteral("HTTP"), buffer);
    if (!relay)
        co_return;
    // The body goes on exactly as it arrives (chunked or not) behind the rewritten head.
    SocketSend::send(*relay, forwardedHead(request, pathAndQuery) + request.bodyStart);
    request.reader->stop();
    if (!buffer.isEmpty())
        SocketSend::send(*client, buffer);
    _carryOn(request, relay, ProxyTunnel::Kind::http);
}

// From here the two sockets only forward, on the thread that served the request, as one
// tunnel in that thread's books. A proxy that stopped meanwhile forwards nothing more.
void HttpToSocksProxy::_carryOn(const Request& request, QTcpSocket* relay, ProxyTunnel::Kind kind)
{
    QTcpSocket* client = request.client;
    if (!_running || !request.books) {
        abortSocket(client);
        abortSocket(relay);
        return;
    }
    client->flush();
    relay->flush();
    auto* tunnel = new ProxyTunnel(client, relay, kind, _timings.closeStall, *this);
    request.books->track(tunnel);
    tunnel->start();
}

QByteArray HttpToSocksProxy::forwardedHead(const Request& request, const QByteArray& pathAndQuery)
{
    QSet<QByteArray> hopByHop{"connection", "keep-alive"};
    for (const auto& [name, value] : request.fields) {
        if (name.compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& token : value.split(','))
            hopByHop.insert(token.trimmed().toLower());
    }
    // The fields that frame the request are never dropped, whatever Connection names.
    for (const char* framing : {"host", "content-length", "transfer-encoding"})
        hopByHop.remove(framing);

    QByteArray head = request.method + ' ' + pathAndQuery + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.fields) {
        const QByteArray lower = name.toLower();
        if (hopByHop.contains(lower) || lower.startsWith("proxy-"))
            continue;
        head += name + ": " + value + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    return head;
}

// ---------------------------------------------------------------- the relay side

QCoro::Task<std::optional<QString>> HttpToSocksProxy::_connectToRelay(QTcpSocket* relaySocket, quint16 relayPort)
{
    QPointer<QTcpSocket> relay = relaySocket;
    // Unbuffered: read straight from the descriptor (SocketReceive), without asking the system
    // first how much is waiting.
    const bool connected = co_await SocketConnectWait::connectTo(relaySocket, QHostAddress::LocalHost, relayPort,
                                                                 QIODevice::ReadWrite | QIODevice::Unbuffered);
    if (connected && relay)
        co_return std::nullopt;
    co_return relay ? relay->errorString() : QStringLiteral("connection closed");
}

QCoro::Task<bool> HttpToSocksProxy::socks5Handshake(QTcpSocket* relaySocket, SocketChunkReader& reader,
                                                     QByteArray& buffer, QByteArray host, quint16 port)
{
    QPointer<QTcpSocket> relay = relaySocket;
    const auto failed = [this, &reader] {
        if (reader.failed())
            log("SOCKS5 handshake error: " + reader.errorString());
        return false;
    };
    SocketSend::send(*relay, QByteArray("\x05\x01\x00", 3));
    if (!co_await ensureBytes(reader, buffer, 2))
        co_return failed();
    const bool accepted = buffer[0] == 5 && buffer[1] == 0;
    buffer.remove(0, 2);
    if (!accepted || !relay)
        co_return false;

    QByteArray request("\x05\x01\x00\x03", 4);
    request += char(host.size());
    request += host;
    request += char(port >> 8);
    request += char(port & 0xff);
    SocketSend::send(*relay, request);

    if (!co_await ensureBytes(reader, buffer, 4))
        co_return failed();
    if (buffer[0] != 5 || buffer[1] != 0)
        co_return false;
    qsizetype replyLength = 0;
    switch (quint8(buffer[3])) {
    case 1:
        replyLength = 10;
        break;
    case 4:
        replyLength = 22;
        break;
    case 3:
        if (!co_await ensureBytes(reader, buffer, 5))
            co_return failed();
        replyLength = quint8(buffer[4]) + 7;
        break;
    default:
        co_return false;
    }
    if (!co_await ensureBytes(reader, buffer, replyLength))
        co_return failed();
    buffer.remove(0, replyLength); // what follows is the tunnel's, kept for the caller
    co_return true;
}

QCoro::Task<bool> HttpToSocksProxy::ensureBytes(SocketChunkReader& reader, QByteArray& buffer, qsizetype count)
{
    while (buffer.size() < count) {
        const std::optional<QByteArray> chunk = co_await reader.next();
        if (!chunk)
            co_return false;
        buffer += *chunk;
    }
    co_return true;
}

// ---------------------------------------------------------------- answers and closing

void HttpToSocksProxy::_answer(QTcpSocket* client, int status)
{
    if (!client || client->property(closingProperty).toBool())
        return;
    if (client->state() == QAbstractSocket::ConnectedState)
        SocketSend::send(*client, statusLine(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    _closeOrderly(client);
}

void HttpToSocksProxy::_closeOrderly(QTcpSocket* socket)
{
    if (!socket || socket->property(closingProperty).toBool())
        return;
    socket->setProperty(closingProperty, true);
    // The socket is its own context: it lives on the thread serving it, which this object does not.
    OrderlySocketClose::close(socket, _timings.closeStall, socket, [] {});
}
