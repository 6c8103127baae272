/*
 * Echoes from the socket's readyRead signal, so it needs a running event loop; listen() binds to
 * port 0 and the system picks the port.
 */
#include "support/UdpEchoOrigin.h"

#include <QNetworkDatagram>

UdpEchoOrigin::UdpEchoOrigin(QObject* parent) : QObject(parent)
{
    connect(&_socket, &QUdpSocket::readyRead, this, [this] {
        // Emptied in one go, because one signal may stand for several datagrams.
        while (_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = _socket.receiveDatagram();
            _received.append(datagram.data());
            _socket.writeDatagram(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    });
}

bool UdpEchoOrigin::listen()
{
    return _socket.bind(QHostAddress::LocalHost, 0);
}
