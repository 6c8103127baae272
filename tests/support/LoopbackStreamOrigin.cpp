/*
 * Answers loopback connections, each recorded in its own slot of _received. Slots are appended in
 * the order of acceptance and not removed, so an index stays valid after its socket is gone. The
 * constructor connects the accepting before listen() opens the port, and accept() gives each
 * socket the handlers that record, echo or serve.
 */
#include "support/LoopbackStreamOrigin.h"

#include <QTcpSocket>
#include <memory>

LoopbackStreamOrigin::LoopbackStreamOrigin(Mode mode, QByteArray payload, QByteArray trigger, QObject* parent)
    : QObject(parent), _mode(mode), _payload(std::move(payload)), _trigger(std::move(trigger))
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            accept(socket);
    });
}

bool LoopbackStreamOrigin::listen()
{
    return _server.listen(QHostAddress::LocalHost, 0);
}

void LoopbackStreamOrigin::accept(QTcpSocket* socket)
{
    const int index = int(_received.size());
    _received.append(QByteArray());
    // Shared by the copies of the lambda, so that a trigger coming a second time does not send the
    // payload again.
    auto served = std::make_shared<bool>(false);
    const auto serve = [this, socket, served] {
        if (*served)
            return;
        *served = true;
        socket->write(_payload);
        socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, index, serve] {
        const QByteArray chunk = socket->readAll();
        _received[index] += chunk;
        if (_mode == Mode::echo)
            socket->write(chunk);
        else if (!_trigger.isEmpty() && _received[index].endsWith(_trigger))
            serve();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (_mode == Mode::serve && _trigger.isEmpty())
        serve();
}
