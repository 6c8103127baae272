#include "services/engine/relay/ProxyTunnel.h"

#include "services/engine/relay/HttpToSocksProxy.h"
#include "services/engine/relay/OrderlySocketClose.h"
#include "services/engine/relay/SocketPipe.h"

ProxyTunnel::ProxyTunnel(QTcpSocket* client, QTcpSocket* relay, Kind kind, Millis closeStall,
                         const HttpToSocksProxy& proxy)
    : _client(client), _relay(relay), _kind(kind), _closeStall(closeStall), _proxy(proxy)
{
    for (QTcpSocket* socket : {client, relay}) {
        socket->setParent(this);
        connect(socket, &QObject::destroyed, this, &ProxyTunnel::_deleteWhenBothGone);
    }
}

void ProxyTunnel::start()
{
    SocketPipe::forward(_relay, _client, [this](bool clean) { _onRelayEnded(clean); });
    SocketPipe::forward(_client, _relay, [this](bool clean) { _onClientEnded(clean); });
}

void ProxyTunnel::_onRelayEnded(bool clean)
{
    if (_kind == Kind::http) {
        if (clean)
            _closeOrderly(_client);
        else
            _abort(_client);
        _abort(_relay);
        return;
    }
    if (!clean) {
        _proxy.log(QStringLiteral("CONNECT error: ") + (_relay ? _relay->errorString() : QStringLiteral("relay closed")));
        _abort(_client);
        _abort(_relay);
        return;
    }
    _closeOrderly(_client);
    _abort(_relay);
}

void ProxyTunnel::_onClientEnded(bool clean)
{
    // A forwarded request: once the client's stream is over, nobody is left to take the answer.
    if (_kind == Kind::http || !clean) {
        _abort(_relay);
        _abort(_client);
        return;
    }
    _closeOrderly(_relay);
}

void ProxyTunnel::_abort(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->abort();
    socket->deleteLater();
}

void ProxyTunnel::_closeOrderly(QTcpSocket* socket)
{
    if (!socket || socket->property("quorviaTunnelClosing").toBool())
        return;
    socket->setProperty("quorviaTunnelClosing", true);
    OrderlySocketClose::close(socket, _closeStall, this, [] {});
}

void ProxyTunnel::_deleteWhenBothGone()
{
    if (--_socketsLeft == 0)
        deleteLater();
}
