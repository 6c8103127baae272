#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

class QTcpSocket;

// Sends on a connected TCP socket straight away. While the socket holds nothing unsent, the
// bytes go to the system at once, past the socket's own buffer: a write through that buffer
// switches the socket's write notifier on and off again, and each switch wakes the event
// loop. Only what the system does not take at once waits in the socket, which then sends it
// as the peer reads, in order.
namespace SocketSend {

// True when the bytes were sent or wait in the socket; false when it is not connected or
// refused them.
bool send(QTcpSocket& socket, const QByteArray& bytes);
bool send(QTcpSocket& socket, QByteArrayView bytes);

// What the system took of the bytes at once, on the socket's descriptor; 0 when it takes
// nothing now or the socket has failed (the socket's own write then reports the failure).
// One source file per system.
qsizetype sendNow(qintptr descriptor, QByteArrayView bytes);

} // namespace SocketSend
