#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUdpSocket>

// A UDP origin on 127.0.0.1 that sends every datagram straight back to its sender and keeps
// what it received.
class UdpEchoOrigin : public QObject
{
    Q_OBJECT
public:
    explicit UdpEchoOrigin(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return _socket.localPort(); }
    const QList<QByteArray>& received() const { return _received; }

private:
    QUdpSocket _socket;
    QList<QByteArray> _received;
};
