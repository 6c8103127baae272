#pragma once

#include "base/Timings.h"

#include <functional>

class QObject;
class QTcpSocket;

// Closes a TCP socket the orderly way: what it still holds is sent, then the stream ends.
// A peer that reads slowly is waited for; one that takes nothing for stallBound is cut off.
// `gone` runs once, when the socket is closed (at once for one that is not connected), and
// the socket is deleted later unless its owner keeps it to delete with itself. Nothing runs
// when `context` dies first.
namespace OrderlySocketClose {
enum class Afterwards { deleteSocket, keepSocket };

void close(QTcpSocket* socket, Millis stallBound, QObject* context, std::function<void()> gone,
           Afterwards afterwards = Afterwards::deleteSocket);
}
