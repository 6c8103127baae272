#include "services/engine/relay/SocketSend.h"

#include <algorithm>
#include <climits>
#include <winsock2.h>

namespace SocketSend {

qsizetype sendNow(qintptr descriptor, QByteArrayView bytes)
{
    if (descriptor == qintptr(INVALID_SOCKET))
        return 0;
    // Qt keeps its sockets non-blocking: a full send buffer answers WSAEWOULDBLOCK at once.
    const int size = int(std::min<qsizetype>(bytes.size(), INT_MAX));
    const int sent = ::send(SOCKET(descriptor), bytes.data(), size, 0);
    return sent == SOCKET_ERROR ? 0 : qsizetype(sent);
}

} // namespace SocketSend
