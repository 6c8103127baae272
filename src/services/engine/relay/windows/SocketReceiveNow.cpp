#include "services/engine/relay/SocketReceive.h"

#include <algorithm>
#include <climits>
#include <winsock2.h>

namespace SocketReceive {

qsizetype receiveNow(qintptr descriptor, char* into, qsizetype most)
{
    if (descriptor == qintptr(INVALID_SOCKET))
        return -2;
    // Qt keeps its sockets non-blocking: nothing waiting answers WSAEWOULDBLOCK at once.
    const int got = ::recv(SOCKET(descriptor), into, int(std::min<qsizetype>(most, INT_MAX)), 0);
    if (got != SOCKET_ERROR)
        return qsizetype(got);
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return -1;
    // A reset ends the stream as a close does, as the socket itself would report it.
    return error == WSAECONNRESET ? 0 : -2;
}

} // namespace SocketReceive
