#pragma once

#include "base/Timings.h"
#include "services/engine/relay/ConnectionWorkers.h"
#include "services/engine/relay/ProxyLog.h"
#include "services/engine/relay/ProxyTunnel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

class HttpRequestHead;
class QTcpServer;
class SocketChunkReader;
struct ProxyTarget;

// The loopback HTTP proxy that carries the requests of applications using the Windows
// system proxy through the rate-limiting relay, each as a SOCKS5 CONNECT by domain name, so
// their traffic is shaped like the rest. A CONNECT becomes a byte tunnel; any other method
// with an absolute URI is sent on as one HTTP/1.1 request whose answer reaches the client
// unchanged. One object for the process; heads are read and the relay negotiated on its event
// loop, and what is then only forwarded is carried on by one of the worker threads.
class HttpToSocksProxy : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis closeStall{500}; // an orderly close gives up after this long without progress
        // From the accept to the end of the request head: a client that takes longer is closed.
        Millis headTimeout{10000};
    };
    // Connections still sending their head at once; one more closes the oldest of them, so
    // clients that never finish cannot keep new ones out.
    static constexpr int unfinishedHeadLimit = 128;

    static HttpToSocksProxy& instance(); // _instance

    HttpToSocksProxy(const HttpToSocksProxy&) = delete;
    HttpToSocksProxy& operator=(const HttpToSocksProxy&) = delete;

    // True when serving on the HTTP-to-SOCKS port of the current port set.
    QCoro::Task<bool> start();
    // Closes the server and every open connection; never fails.
    QCoro::Task<void> stop();
    bool isRunning() const { return _running; }
    // How many threads carry the tunnels and forwarded requests from the next start on: 0
    // keeps them on this thread. ConnectionWorkers::defaultCount() unless set.
    void setWorkerThreads(int count) { _workerThreads = count; }
    int runningWorkerThreads() const { return _workers.count(); }

    void setTimings(Timings timings) { _timings = timings; }
    // The engine points this at its "vpn_log.txt".
    void setLogWriter(ProxyLog::Writer writer) { _logger.setWriter(std::move(writer)); }
    const QString& logTag() const { return _logger.tag(); }

    // A request whose head has been read: the client's socket with its reader, and the
    // bytes that followed the head (the start of a body, or a tunnel's first bytes).
    struct Request
    {
        QPointer<QTcpSocket> client;
        std::shared_ptr<SocketChunkReader> reader;
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> fields;
        QByteArray bodyStart;
    };

    QCoro::Task<void> handleRequest(Request request);
    QCoro::Task<QPointer<QTcpSocket>> openTunnel(QPointer<QTcpSocket> client, QByteArray host, quint16 port,
                                                  QString kind, QByteArray& buffer);
    QCoro::Task<void> handleConnect(Request request, QByteArray host, quint16 port);
    QCoro::Task<void> handleHttp(Request request, QByteArray host, quint16 port, QByteArray pathAndQuery);
    QCoro::Task<bool> socks5Handshake(QTcpSocket* relay, SocketChunkReader& reader, QByteArray& buffer,
                                       QByteArray host, quint16 port);
    static QCoro::Task<bool> ensureBytes(SocketChunkReader& reader, QByteArray& buffer, qsizetype count);
    // From any thread: the line is written on this one.
    void log(const QString& message) const;

    // The head sent on for a request of another method: hop-by-hop fields left out, and the
    // origin told to close after its answer, since the client's connection ends with it.
    static QByteArray forwardedHead(const Request& request, const QByteArray& pathAndQuery);

private:
    HttpToSocksProxy(); // _internal

    void _acceptPending();
    QCoro::Task<void> _serveConnection(QPointer<QTcpSocket> client);
    void _answer(QTcpSocket* client, int status);
    QTcpSocket* _openRelaySocket();
    static QCoro::Task<std::optional<QString>> _connectToRelay(QTcpSocket* relay);
    void _closeOrderly(QTcpSocket* socket);
    void _carryOn(QTcpSocket* client, QTcpSocket* relay, ProxyTunnel::Kind kind);
    void _track(QTcpSocket* socket);
    void _makeRoomForHead();
    QCoro::Task<std::optional<QByteArray>> _readHead(QTcpSocket* client, SocketChunkReader& reader);

    QTcpServer* _server = nullptr;
    bool _running = false;
    QList<QPointer<QTcpSocket>> _openSockets;
    QList<QPointer<QTcpSocket>> _readingHead; // in the order of acceptance
    QList<QPointer<ProxyTunnel>> _localTunnels; // only without worker threads
    ConnectionWorkers _workers{this};
    int _workerThreads = ConnectionWorkers::defaultCount();
    Timings _timings;
    ProxyLog _logger{QStringLiteral("HttpToSocksProxy")};
};
