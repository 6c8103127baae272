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
        connect(socket, &QObject::destroyed, this, [this, socket] { _onSocketDone(socket); });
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

// The sockets stay until the tunnel goes, which deletes them with itself: one deletion for
// the whole tunnel instead of one for each of its three objects.
void ProxyTunnel::_abort(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->abort();
    _onSocketDone(socket);
}

void ProxyTunnel::_closeOrderly(QTcpSocket* socket)
{
    if (!socket || _closing.contains(socket))
        return;
    _closing.insert(socket);
    OrderlySocketClose::close(
        socket, _closeStall, this, [this, socket] { _onSocketDone(socket); },
        OrderlySocketClose::Afterwards::keepSocket);
}

void ProxyTunnel::_onSocketDone(QTcpSocket* socket)
{
    if (_done.contains(socket))
        return;
    _done.insert(socket);
    if (_done.size() == 2)
        deleteLater();
}
