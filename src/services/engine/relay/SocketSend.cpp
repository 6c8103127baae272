/*
 * Both overloads offer the bytes to the system first and queue only the remainder in the socket. A
 * true result therefore means taken or queued, not received by the peer.
 */
#include "services/engine/relay/SocketSend.h"

#include <QTcpSocket>

namespace SocketSend {

namespace {
qsizetype sentAtOnce(QTcpSocket& socket, QByteArrayView bytes)
{
    if (bytes.isEmpty() || socket.bytesToWrite() > 0)
        return 0; // behind what waits already
    return sendNow(socket.socketDescriptor(), bytes);
}
} // namespace

bool send(QTcpSocket& socket, const QByteArray& bytes)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    const qsizetype sent = sentAtOnce(socket, bytes);
    if (sent == bytes.size())
        return true;
    // The view overload offers the remainder once more before queueing it: if 60 of 100 bytes went
    // out, it starts with the last 40.
    if (sent > 0)
        return send(socket, QByteArrayView(bytes).sliced(sent));
    // The socket shares the array instead of copying it.
    if (socket.write(bytes) != bytes.size())
        return false;
    socket.flush();
    return true;
}

bool send(QTcpSocket& socket, QByteArrayView bytes)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    const qsizetype sent = sentAtOnce(socket, bytes);
    if (sent == bytes.size())
        return true;
    const QByteArrayView rest = bytes.sliced(sent);
    if (socket.write(rest.data(), rest.size()) != rest.size())
        return false;
    // After a partial send the system has just declined the rest, so an immediate flush is left
    // out.
    if (sent == 0)
        socket.flush();
    return true;
}

} // namespace SocketSend
