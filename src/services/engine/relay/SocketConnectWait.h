#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QIODevice>

class QTcpSocket;

namespace SocketConnectWait {

// Connects the socket and waits for the outcome: true once it is connected, false when the
// connect failed or the socket was destroyed meanwhile. The wait ends inside the socket's own
// signal, not through the event loop, which would cost a posted event and a wake-up for each
// connect. Nothing of the wait stays on the socket afterwards.
QCoro::Task<bool> connectTo(QTcpSocket* socket, QHostAddress address, quint16 port, QIODevice::OpenMode mode);

} // namespace SocketConnectWait
