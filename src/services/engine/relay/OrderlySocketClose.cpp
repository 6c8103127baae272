#include "services/engine/relay/OrderlySocketClose.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace OrderlySocketClose {

void close(QTcpSocket* socket, Millis stallBound, QObject* context, std::function<void()> gone)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        gone();
        return;
    }
    auto done = std::make_shared<bool>(false);
    const auto finish = [socket, done, gone = std::move(gone)] {
        if (*done)
            return;
        *done = true;
        socket->deleteLater();
        gone();
    };
    auto* stall = new QTimer(socket);
    stall->setSingleShot(true);
    QObject::connect(socket, &QTcpSocket::disconnected, context, finish);
    QObject::connect(socket, &QObject::destroyed, context, finish);
    QObject::connect(socket, &QTcpSocket::bytesWritten, stall, [stall] { stall->start(); });
    QObject::connect(stall, &QTimer::timeout, socket, &QTcpSocket::abort);
    stall->start(stallBound);
    socket->disconnectFromHost();
}

} // namespace OrderlySocketClose
