#include "support/LoopbackHttpOrigin.h"

#include <QTcpSocket>
#include <memory>

LoopbackHttpOrigin::LoopbackHttpOrigin(QByteArray body, QObject* parent) : QObject(parent), _body(std::move(body))
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                ++_requests;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                              + QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
                socket->disconnectFromHost();
            });
        }
    });
}

bool LoopbackHttpOrigin::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}
