/*
 * Feeds a socket from one reusable piece of filler: connecting writes the prefix and the first
 * piece, and each bytesWritten signal then tops the buffer up until the total is queued.
 */
#include "support/FloodSender.h"

#include <QHostAddress>

namespace {
constexpr qint64 floodPieceSize = 1024 * 1024;
}

FloodSender::FloodSender(quint16 port, QByteArray prefix, qint64 total, char filler)
    : _prefix(std::move(prefix)), _piece(floodPieceSize, filler), _total(total)
{
    connect(&_socket, &QTcpSocket::connected, this, [this] {
        _socket.write(_prefix);
        sendMore();
    });
    connect(&_socket, &QTcpSocket::bytesWritten, this, &FloodSender::sendMore);
    connect(&_socket, &QTcpSocket::readyRead, this, [this] { _received += _socket.readAll(); });
    connect(&_socket, &QTcpSocket::disconnected, this, [this] { _ended = true; });
    connect(&_socket, &QTcpSocket::errorOccurred, this, [this] { _ended = true; });
    _socket.connectToHost(QHostAddress::LocalHost, port);
}

void FloodSender::sendMore()
{
    if (_ended || _socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (_sent >= _total) {
        _ended = true;
        return;
    }
    // One more piece is queued only while less than 1 MiB waits, which keeps the buffer under 2
    // MiB.
    if (_socket.bytesToWrite() >= floodPieceSize)
        return;
    // The last piece may be short: a total of 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    const qint64 size = std::min<qint64>(floodPieceSize, _total - _sent);
    _socket.write(_piece.constData(), size);
    _sent += size;
}
