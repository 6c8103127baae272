#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

// Streams a large amount of bytes to a loopback listener as fast as it takes them, holding
// no more than two pieces of 1 MB itself, so that what the process grows by is the
// listener's doing, not the sender's.
class FloodSender : public QObject
{
public:
    // Connects, writes prefix, then total filler bytes.
    FloodSender(quint16 port, QByteArray prefix, qint64 total, char filler);

    qint64 sent() const { return _sent; }
    // The listener closed the connection, or all was sent.
    bool hasEnded() const { return _ended; }
    const QByteArray& received() const { return _received; }

private:
    void sendMore();

    QTcpSocket _socket;
    QByteArray _prefix;
    QByteArray _piece;
    qint64 _total = 0;
    qint64 _sent = 0;
    bool _ended = false;
    QByteArray _received;
};
