#pragma once

#include "base/Timings.h"

#include <QByteArray>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.1 origin on 127.0.0.1: every request gets 200 with the same body, then the
// connection closes. Counts the requests it served. The status, the body and a delay before
// answering can be changed between requests; a silent origin reads requests and never answers,
// a trickling one sends its answer piece by piece.
class LoopbackHttpOrigin : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackHttpOrigin(QByteArray body, QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    int requestCount() const { return _requests; }
    // Connections accepted and not yet gone: at 0 no request can still arrive late.
    int openConnections() const { return _open; }
    QByteArray body() const { return _body; }
    void setBody(QByteArray body) { _body = std::move(body); }
    void setStatus(int status) { _status = status; }
    void setDelay(Millis delay) { _delay = delay; }
    void setSilent(bool silent) { _silent = silent; }
    // The answer, head and body, goes out `bytes` at a time, one piece each `period`, as from
    // a site at the end of a slow line; 0 bytes: all at once.
    void setTrickle(int bytes, Millis period)
    {
        _trickleBytes = bytes;
        _tricklePeriod = period;
    }
    // The origin's own address, "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path = QString()) const;

private:
    void trickle(QTcpSocket* socket, const QByteArray& answer);

    QTcpServer _server;
    QByteArray _body;
    int _requests = 0;
    int _open = 0;
    int _status = 200;
    Millis _delay{0};
    bool _silent = false;
    int _trickleBytes = 0;
    Millis _tricklePeriod{0};
};
