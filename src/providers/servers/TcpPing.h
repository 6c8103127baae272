#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>

// How long a TCP connection to a server takes to open.
namespace TcpPing {

// Whole milliseconds from just before the attempt to the established connection (the socket
// is closed at once); -1 on refusal, time-out or a name that does not resolve.
QCoro::Task<int> measure(QString host, int port, Millis timeout);

} // namespace TcpPing
