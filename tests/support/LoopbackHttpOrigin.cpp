/*
 * Serves HTTP from the event loop: each accepted socket collects its request in a buffer of its
 * own, and once the header is complete the answer is built and sent whole after the delay, or
 * piece by piece on a timer. Both ways end by closing the connection.
 */
#include "support/LoopbackHttpOrigin.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

LoopbackHttpOrigin::LoopbackHttpOrigin(QByteArray body, QObject* parent) : QObject(parent), _body(std::move(body))
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            ++_open;
            connect(socket, &QTcpSocket::disconnected, this, [this] { --_open; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                // A request may arrive in several reads, so nothing happens until the blank line
                // ends its header. The property keeps later bytes on the same connection from
                // being answered or counted again.
                if (!buffer->contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                ++_requests;
                // A silent request has already been counted, and its connection stays open until
                // the client leaves.
                if (_silent)
                    return;
                const QByteArray answer = "HTTP/1.1 " + QByteArray::number(_status) + (_status == 200 ? " OK" : " Error")
                    + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(_body.size())
                    + "\r\nConnection: close\r\n\r\n" + _body;
                // A trickled answer ignores the delay; its first piece goes out after one period.
                if (_trickleBytes > 0) {
                    trickle(socket, answer);
                    return;
                }
                // The answer is captured by value, so changing the body or status during the delay
                // affects later requests only.
                QTimer::singleShot(_delay, socket, [socket = QPointer<QTcpSocket>(socket), answer] {
                    if (!socket)
                        return;
                    socket->write(answer);
                    // Closing this way still flushes the bytes waiting to be written.
                    socket->disconnectFromHost();
                });
            });
        }
    });
}

// The timer goes with the socket, so a client that leaves ends the trickle.
void LoopbackHttpOrigin::trickle(QTcpSocket* socket, const QByteArray& answer)
{
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, answer, sent, bytes = _trickleBytes] {
        // mid() cuts the last piece to what is left: 250 bytes at 100 a time go as 100, 100 and
        // 50, and the count of 300 then stops the timer.
        socket->write(answer.mid(*sent, bytes));
        *sent += bytes;
        if (*sent >= answer.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(_tricklePeriod);
}

bool LoopbackHttpOrigin::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}

QString LoopbackHttpOrigin::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}
