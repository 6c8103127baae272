#pragma once

#include <QtGlobal>

class QTcpSocket;

// Reads a TCP socket into the caller's buffer. A socket connected unbuffered (connectToHost
// with QIODevice::Unbuffered; a socket made from a descriptor stays buffered, whatever its open
// mode says) is read straight from its descriptor: a buffered socket asks the system how much
// is waiting (one more system call) before each read it makes on its own, while unbuffered it
// only announces that something came, and one read takes it. A read that fills the buffer
// leaves the rest for the next; one that does not has taken everything, and the socket
// announces what comes next. A buffered socket is read from what it holds.
namespace SocketReceive {

struct Result
{
    qsizetype size = 0; // bytes read; 0 when nothing is waiting now
    bool ended = false; // the stream ended (or was reset) and nothing more comes
    bool failed = false; // a read error other than the end
};

Result receive(QTcpSocket& socket, char* into, qsizetype most);
// False when a read now would find nothing: a buffered socket holds nothing, or an
// unbuffered one's last read took everything (it announces what comes next).
bool mayHoldBytes(QTcpSocket& socket);
// For a socket just connected that has sent nothing yet, so nothing can be waiting in it.
void markDrained(QTcpSocket& socket);

// What the system gave at once on the descriptor: the byte count, 0 at the stream's end, -1
// when nothing waits now and -2 on an error. One source file per system.
qsizetype receiveNow(qintptr descriptor, char* into, qsizetype most);

} // namespace SocketReceive
