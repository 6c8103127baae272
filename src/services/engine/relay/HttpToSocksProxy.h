#pragma once

#include "base/Timings.h"
#include "services/engine/relay/ConnectionWorker.h"
#include "services/engine/relay/ConnectionWorkers.h"
#include "services/engine/relay/DescriptorListener.h"
#include "services/engine/relay/ProxyLog.h"
#include "services/engine/relay/ProxyTunnel.h"
#include "services/engine/relay/UnfinishedOpenings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <atomic>
#include <deque>
#include <memory>

class HttpRequestHead;
class SocketChunkReader;
struct ProxyTarget;

// The loopback HTTP proxy that carries the requests of applications using the Windows
// system proxy through the rate-limiting relay, each as a SOCKS5 CONNECT by domain name, so
// their traffic is shaped like the rest. A CONNECT becomes a byte tunnel; any other method
// with an absolute URI is sent on as one HTTP/1.1 request whose answer reaches the client
// unchanged. One object for the process. Connections are accepted on its event loop; each is
// then served whole (its head, the relay's negotiation, the forwarding) by one of the worker
// threads, or on this loop when there are none. The request steps below run on the thread
// that serves the request and touch nothing of this object but its settings and its log.
class HttpToSocksProxy : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis closeStall{500}; // an orderly close gives up after this long without progress
        // From the accept to the end of the request head: a client that takes longer is closed.
        Millis headTimeout{10000};
        // Once the limit below is reached, a connection that has waited this long on its
        // client's head in all is closed to make room.
        Millis evictableAfter{1000};
    };
    // Connections that wait on their client for the rest of its head (UnfinishedOpenings); at
    // the limit a new one closes the one that has waited longest, past evictableAfter, so
    // clients that never finish cannot keep new ones out.
    static constexpr int unfinishedHeadLimit = 128;
    // Connections the system holds ready for the accept: room for a burst of eight times the
    // limit above, so that no client's handshake is dropped (and retried a second later)
    // while a crowd of others arrives.
    static constexpr int listenBacklog = 8 * unfinishedHeadLimit;

    static HttpToSocksProxy& instance(); // _instance

    HttpToSocksProxy(const HttpToSocksProxy&) = delete;
    HttpToSocksProxy& operator=(const HttpToSocksProxy&) = delete;

    // True when serving on the HTTP-to-SOCKS port of the current port set.
    QCoro::Task<bool> start();
    // Closes the server and every open connection; never fails.
    QCoro::Task<void> stop();
    bool isRunning() const { return _running; }
    // How many threads serve the requests from the next start on: 0 keeps them on this
    // thread. ConnectionWorkers::defaultCount() unless set.
    void setWorkerThreads(int count) { _workerThreads = count; }
    int runningWorkerThreads() const { return _workers.count(); }

    void setTimings(Timings timings) { _timings = timings; }
    // The engine points this at its "vpn_log.txt".
    void setLogWriter(ProxyLog::Writer writer) { _logger.setWriter(std::move(writer)); }
    const QString& logTag() const { return _logger.tag(); }

    // A request whose head has been read: the client's socket with its reader, the bytes that
    // followed the head (the start of a body, or a tunnel's first bytes), the books of the
    // thread serving it and the relay port as it stood when the request came in.
    struct Request
    {
        QPointer<QTcpSocket> client;
        std::shared_ptr<SocketChunkReader> reader;
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> fields;
        QByteArray bodyStart;
        QPointer<ConnectionWorker> books;
        quint16 relayPort = 0;
    };

    QCoro::Task<void> handleRequest(Request request);
    QCoro::Task<QPointer<QTcpSocket>> openTunnel(const Request& request, QByteArray host, quint16 port, QString kind,
                                                  QByteArray& buffer);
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

    void _accept(qintptr descriptor);
    void _serveDescriptor(qintptr descriptor, const std::shared_ptr<UnfinishedOpenings::Opening>& watch, quint16 relayPort,
                          ConnectionWorker& books);
    QCoro::Task<void> _serveConnection(QPointer<QTcpSocket> client, std::shared_ptr<UnfinishedOpenings::Opening> watch,
                                       quint16 relayPort, QPointer<ConnectionWorker> books);
    void _answer(QTcpSocket* client, int status);
    static QCoro::Task<std::optional<QString>> _connectToRelay(QTcpSocket* relay, quint16 relayPort);
    void _closeOrderly(QTcpSocket* socket);
    void _carryOn(const Request& request, QTcpSocket* relay, ProxyTunnel::Kind kind);
    void _abortHead(const std::shared_ptr<UnfinishedOpenings::Opening>& watch);
    QCoro::Task<std::optional<QByteArray>> _readHead(QTcpSocket* client, SocketChunkReader& reader,
                                                     UnfinishedOpenings::Opening& watch);
    QCoro::Task<void> _closeEveryConnection();

    DescriptorListener* _server = nullptr;
    std::atomic<bool> _running = false;
    UnfinishedOpenings _readingHead{unfinishedHeadLimit};
    ConnectionWorkers _workers{this};
    // The books of the requests served on this thread, when there are no worker threads.
    ConnectionWorker _localBooks;
    int _workerThreads = ConnectionWorkers::defaultCount();
    Timings _timings;
    ProxyLog _logger{QStringLiteral("HttpToSocksProxy")};
};
