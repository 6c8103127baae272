/*
 * Speaks just enough SOCKS5 and HTTP over a QTcpSocket to fetch one page. Each fetch connects,
 * sends its request and reads until the peer closes, under one deadline that starts before the
 * connecting. The request asks for the connection to be closed, which is what lets readToEnd()
 * finish before the deadline. A failed connect or handshake gives an empty answer, while a page
 * cut off by the deadline is returned as far as it came.
 */
#include "support/ProxyProbe.h"

#include "base/Async.h"

#include <QCoroAbstractSocket>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {
// The socket outlives each wait of a read loop: a bounded qCoro() wait whose readyRead lands in
// the same pass as its bound would resume the loop's frame once more, later.
QCoro::Task<bool> readyWithin(QTcpSocket& socket, QDeadlineTimer deadline)
{
    if (socket.bytesAvailable() > 0)
        co_return true;
    const Millis remaining(std::max<qint64>(1, deadline.remainingTime()));
    // The peer's close ends a read to the end as much as new bytes do.
    co_return co_await Async::signalWithin(&socket, remaining, &QIODevice::readyRead, &QAbstractSocket::disconnected);
}

// The result is shorter than count when the rest does not come in time, so callers check what they
// got.
QCoro::Task<QByteArray> readExactly(QTcpSocket& socket, qsizetype count, QDeadlineTimer deadline)
{
    QByteArray data;
    while (data.size() < count && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0) {
            const bool ready = co_await readyWithin(socket, deadline);
            if (!ready)
                break;
        }
        // Takes no more than is still wanted, so bytes that follow a reply stay in the socket for
        // the next read.
        data += socket.read(count - data.size());
    }
    co_return data;
}

QCoro::Task<QByteArray> readToEnd(QTcpSocket& socket, QDeadlineTimer deadline)
{
    QByteArray data;
    while (!deadline.hasExpired()) {
        data += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        const bool ready = co_await readyWithin(socket, deadline);
        // Gives up only while still connected; after a close, the next round or the last readAll()
        // collects what is left.
        if (!ready && socket.state() == QAbstractSocket::ConnectedState)
            break;
    }
    data += socket.readAll();
    co_return data;
}

QByteArray request(quint16 originPort, const QString& path, bool absolute)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(originPort);
    const QByteArray target = absolute ? "http://" + host + path.toUtf8() : path.toUtf8();
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}
} // namespace

QCoro::Task<QByteArray> ProxyProbe::viaSocks5(quint16 proxyPort, quint16 originPort, QString path, Millis timeout)
{
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), proxyPort, QIODevice::ReadWrite,
                                              timeout))
        co_return {};
    // Version 5, one method offered: 0, no authentication. The explicit length keeps the zero byte
    // in the array.
    socket.write(QByteArray("\x05\x01\x00", 3));
    if (co_await readExactly(socket, 2, deadline) != QByteArray("\x05\x00", 2))
        co_return {};
    QByteArray connectRequest("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    connectRequest.append(char(originPort >> 8)).append(char(originPort & 0xff));
    socket.write(connectRequest);
    // A reply carrying an IPv4 address is ten bytes long; its second byte is the result, 0 for
    // success.
    const QByteArray reply = co_await readExactly(socket, 10, deadline);
    if (reply.size() < 2 || reply[1] != 0)
        co_return {};
    socket.write(request(originPort, path, false));
    co_return co_await readToEnd(socket, deadline);
}

QCoro::Task<QByteArray> ProxyProbe::viaHttpProxy(quint16 proxyPort, quint16 originPort, QString path, Millis timeout)
{
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), proxyPort, QIODevice::ReadWrite,
                                              timeout))
        co_return {};
    socket.write(request(originPort, path, true));
    co_return co_await readToEnd(socket, deadline);
}

QCoro::Task<QByteArray> ProxyProbe::direct(quint16 port, QString path, Millis timeout)
{
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite,
                                              timeout))
        co_return {};
    socket.write(request(port, path, false));
    co_return co_await readToEnd(socket, deadline);
}

QByteArray ProxyProbe::okBody(const QByteArray& response)
{
    if (!response.startsWith("HTTP/1.1 200") && !response.startsWith("HTTP/1.0 200"))
        return {};
    const qsizetype split = response.indexOf("\r\n\r\n");
    // The body is returned as it was sent: a chunked one is not decoded.
    return split < 0 ? QByteArray() : response.mid(split + 4);
}
