#include "services/engine/relay/SocketSend.h"

#include <algorithm>
#include <sys/socket.h>

namespace SocketSend {

qsizetype sendNow(qintptr descriptor, QByteArrayView bytes)
{
    if (descriptor < 0)
        return 0;
    // The socket is non-blocking already; a peer that is gone must not raise SIGPIPE.
    const ssize_t sent = ::send(int(descriptor), bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    return qsizetype(std::max<ssize_t>(sent, 0));
}

} // namespace SocketSend
