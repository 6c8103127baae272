/*
 * Times a single TCP connect without sending data; a bad host or port gives -1 before any socket
 * exists.
 */
#include "providers/servers/TcpPing.h"

#include <QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QTcpSocket>

QCoro::Task<int> TcpPing::measure(QString host, int port, Millis timeout)
{
    if (host.isEmpty() || port <= 0 || port > 65535)
        co_return -1;
    QTcpSocket socket;
    QElapsedTimer elapsed;
    elapsed.start();
    socket.connectToHost(host, quint16(port));
    const bool connected = co_await qCoro(socket).waitForConnected(timeout);
    // Read before abort(), so closing the socket is not counted.
    const int milliseconds = int(elapsed.elapsed());
    socket.abort();
    co_return connected ? milliseconds : -1;
}
