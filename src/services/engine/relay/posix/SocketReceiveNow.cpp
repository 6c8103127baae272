#include "services/engine/relay/SocketReceive.h"

#include <cerrno>
#include <sys/socket.h>

namespace SocketReceive {

qsizetype receiveNow(qintptr descriptor, char* into, qsizetype most)
{
    if (descriptor < 0)
        return -2;
    ssize_t got = 0;
    do {
        got = ::recv(int(descriptor), into, size_t(most), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got >= 0)
        return qsizetype(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return -1;
    // A reset ends the stream as a close does, as the socket itself would report it.
    return errno == ECONNRESET ? 0 : -2;
}

} // namespace SocketReceive
