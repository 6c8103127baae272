#pragma once

#include <QtGlobal>
#include <functional>

class QTcpSocket;

// Forwards every byte one socket delivers to another, in order. The source is not read
// while the destination holds more than a backlog, so a slow reader slows the writer down
// instead of filling memory. `ended` runs once: true after the source's stream ended and its
// last bytes were handed on, false when a read or write failed.
namespace SocketPipe {

constexpr qint64 backlogHigh = 1048576;
constexpr qint64 backlogLow = 262144;

void forward(QTcpSocket* from, QTcpSocket* to, std::function<void(bool clean)> ended);

} // namespace SocketPipe
