#include "services/engine/relay/SocketReceive.h"

#include <QTcpSocket>
#include <algorithm>

namespace SocketReceive {

namespace {
// Set on an unbuffered socket while the last read took everything there was: it then
// announces whatever comes next.
const char* drainedProperty = "quorviaDrained";

// A buffered socket has read for itself already; its end comes with its disconnected().
Result fromBuffer(QTcpSocket& socket, char* into, qsizetype most)
{
    const qint64 got = socket.bytesAvailable() > 0 ? socket.read(into, most) : 0;
    if (got > 0)
        return {.size = qsizetype(got)};
    return {.ended = socket.state() == QAbstractSocket::UnconnectedState};
}
} // namespace

Result receive(QTcpSocket& socket, char* into, qsizetype most)
{
    if (!socket.openMode().testFlag(QIODevice::Unbuffered))
        return fromBuffer(socket, into, most);
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return {.ended = true};
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {}; // closing: its end comes with its disconnected()
    const qsizetype got = receiveNow(socket.socketDescriptor(), into, most);
    socket.setProperty(drainedProperty, got < most);
    if (got == 0)
        return {.ended = true};
    if (got == -2)
        return {.ended = true, .failed = true};
    // An unbuffered socket announces nothing more until it is read through its own read:
    // a read of no bytes tells it the waiting bytes are taken, without a system call.
    if (got < most)
        socket.read(into, 0);
    return {.size = std::max<qsizetype>(got, 0)};
}

bool mayHoldBytes(QTcpSocket& socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return true; // its end is read like bytes
    if (!socket.openMode().testFlag(QIODevice::Unbuffered))
        return socket.bytesAvailable() > 0;
    return !socket.property(drainedProperty).toBool();
}

void markDrained(QTcpSocket& socket)
{
    socket.setProperty(drainedProperty, true);
}

} // namespace SocketReceive
