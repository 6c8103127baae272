/*
 * Ends a socket through Qt's disconnectFromHost() under a single-shot stall timer that written
 * bytes restart, and leads both the disconnect and the destruction of the socket into one
 * completion.
 */
#include "services/engine/relay/OrderlySocketClose.h"

#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace OrderlySocketClose {

void close(QTcpSocket* socket, Millis stallBound, QObject* context, std::function<void()> gone, Afterwards afterwards)
{
    const bool deleteSocket = afterwards == Afterwards::deleteSocket;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        if (deleteSocket)
            socket->deleteLater();
        gone();
        return;
    }
    // Shared by the copies of finish in both handlers: the deletion asked for on disconnect later
    // emits destroyed, which must not run gone again.
    auto done = std::make_shared<bool>(false);
    const auto finish = [socket, done, deleteSocket, gone = std::move(gone)](bool destroyed) {
        if (*done)
            return;
        *done = true;
        if (deleteSocket && !destroyed)
            socket->deleteLater();
        gone();
    };
    auto* stall = new QTimer(socket);
    stall->setSingleShot(true);
    // Connected before disconnectFromHost(), which can emit disconnected at once when nothing is
    // left to send.
    QObject::connect(socket, &QTcpSocket::disconnected, context, [finish] { finish(false); });
    QObject::connect(socket, &QObject::destroyed, context, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, stall, [stall] { stall->start(); });
    QObject::connect(stall, &QTimer::timeout, socket, &QTcpSocket::abort);
    stall->start(stallBound);
    socket->disconnectFromHost();
}

} // namespace OrderlySocketClose
