#pragma once

#include "base/Timings.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

class HttpToSocksProxy;

// A CONNECT tunnel or a forwarded request once the relay has taken it on: the client's socket
// and the relay socket, forwarded both ways on the thread the tunnel lives on. It owns both
// sockets and deletes itself when both are gone.
class ProxyTunnel : public QObject
{
    Q_OBJECT
public:
    enum class Kind { connect, http };

    // Takes both sockets over (they must have no other parent by then).
    ProxyTunnel(QTcpSocket* client, QTcpSocket* relay, Kind kind, Millis closeStall, const HttpToSocksProxy& proxy);

    // Forwards both ways, on the tunnel's thread.
    void start();

private:
    void _onRelayEnded(bool clean);
    void _onClientEnded(bool clean);
    void _abort(QTcpSocket* socket);
    void _closeOrderly(QTcpSocket* socket);
    // A socket closed or destroyed: the tunnel goes once both are.
    void _onSocketDone(QTcpSocket* socket);

    QPointer<QTcpSocket> _client;
    QPointer<QTcpSocket> _relay;
    Kind _kind;
    Millis _closeStall;
    const HttpToSocksProxy& _proxy;
    QSet<QTcpSocket*> _closing; // the orderly closes under way
    QSet<QTcpSocket*> _done;
};
