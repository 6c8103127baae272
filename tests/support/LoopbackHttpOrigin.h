#pragma once

#include <QByteArray>
#include <QTcpServer>

// A tiny HTTP/1.1 origin on 127.0.0.1: every request gets 200 with the same body, then the
// connection closes. Counts the requests it served.
class LoopbackHttpOrigin : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackHttpOrigin(QByteArray body, QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    int requestCount() const { return _requests; }
    QByteArray body() const { return _body; }

private:
    QTcpServer _server;
    QByteArray _body;
    int _requests = 0;
};
