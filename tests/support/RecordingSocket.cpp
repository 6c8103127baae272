/*
 * Collects what a TCP socket receives by listening to its signals. Both constructors make the
 * socket a child of this object and call attach(), which connects the handlers and then picks up
 * the bytes an adopted socket already held.
 */
#include "support/RecordingSocket.h"

#include <QHostAddress>

RecordingSocket::RecordingSocket(QObject* parent) : QObject(parent), _socket(new QTcpSocket(this))
{
    attach();
}

RecordingSocket::RecordingSocket(QTcpSocket* socket, QObject* parent) : QObject(parent), _socket(socket)
{
    socket->setParent(this);
    attach();
}

void RecordingSocket::attach()
{
    connect(_socket, &QTcpSocket::readyRead, this, [this] {
        _received += _socket->readAll();
        ++_reads;
        emit bytesReceived();
    });
    connect(_socket, &QTcpSocket::disconnected, this, [this] {
        if (_socket->bytesAvailable() > 0)
            _received += _socket->readAll();
        _ended = true;
    });
    connect(_socket, &QTcpSocket::errorOccurred, this, [this] {
        // A connection that is refused does not emit disconnected, so its end is noted here; an
        // error while still connected does not count as the end.
        if (_socket->state() != QAbstractSocket::ConnectedState)
            _ended = true;
    });
    if (_socket->bytesAvailable() > 0)
        _received += _socket->readAll();
}

void RecordingSocket::connectTo(quint16 port, const QHostAddress& address)
{
    _socket->connectToHost(address, port);
}

void RecordingSocket::write(const QByteArray& bytes)
{
    _socket->write(bytes);
}

QByteArray RecordingSocket::take(qsizetype n)
{
    const QByteArray head = _received.first(std::min(n, _received.size()));
    _received.remove(0, head.size());
    return head;
}
