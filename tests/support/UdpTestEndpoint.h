#pragma once

#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>

// A datagram socket of a test on a loopback address, keeping every datagram it receives.
struct UdpTestEndpoint
{
    QUdpSocket socket;
    QList<QNetworkDatagram> received;

    explicit UdpTestEndpoint(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
    {
        if (!socket.bind(address, port))
            qFatal("cannot bind a test datagram socket");
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams())
                received.append(socket.receiveDatagram());
        });
    }
    quint16 port() const { return socket.localPort(); }
    void sendTo(quint16 port, const QByteArray& data) { socket.writeDatagram(data, QHostAddress::LocalHost, port); }
};
