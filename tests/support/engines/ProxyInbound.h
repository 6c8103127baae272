#pragma once

#include "TrafficCounters.h"

#include <QTcpServer>

class QTcpSocket;

// A SOCKS5 (no authentication, CONNECT) or HTTP proxy (CONNECT and absolute-form requests)
// inbound that connects to the requested destination itself. Only loopback destinations are
// served: a stand-in never reaches beyond this machine.
class ProxyInbound : public QObject
{
    Q_OBJECT
public:
    enum class Kind { socks5, http };

    ProxyInbound(Kind kind, QString tag, TrafficCounters& counters, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return _server.errorString(); }

    // While stalled it still accepts and reads, but nothing reaches its clients any more.
    void setReceiveStalled(bool stalled) { _receiveStalled = stalled; }

    static bool isLoopbackDestination(const QString& host);

private:
    void accept(QTcpSocket* client);
    void handleSocks(QTcpSocket* client, QByteArray& buffer, int& stage);
    void handleHttp(QTcpSocket* client, QByteArray& buffer, int& stage);
    void openUpstream(QTcpSocket* client, const QString& host, quint16 port, QByteArray onConnectedReply,
                      QByteArray firstUpstreamBytes, QByteArray failureReply);
    void pipe(QTcpSocket* client, QTcpSocket* upstream);
    void sendToClient(QTcpSocket* client, const QByteArray& bytes);

    Kind _kind;
    QString _tag;
    TrafficCounters& _counters;
    QTcpServer _server;
    bool _receiveStalled = false;
};
