#pragma once

#include "TrafficCounters.h"

#include <QHostAddress>
#include <QTcpServer>

class QTcpSocket;

// The stand-in's adapter: a loopback TCP entry whose connections all go to one destination
// through the SOCKS5 upstream tun2socks was started with, as the adapter's traffic would. It
// counts what it takes from its clients (uplink: the adapter's sent bytes) and what it hands
// back (downlink: its received bytes) at the moment it moves them.
class TunForwarder : public QObject
{
    Q_OBJECT
public:
    TunForwarder(QHostAddress proxyAddress, quint16 proxyPort, QHostAddress destination, quint16 destinationPort,
                 QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return _server.serverPort(); }
    QString errorString() const { return _server.errorString(); }
    TrafficCounters::Pair traffic() const { return _traffic; }

signals:
    void trafficCounted();

private:
    void accept(QTcpSocket* client);
    void takeFromClient(QTcpSocket* client, QByteArray& pending, QTcpSocket* upstream, bool piping);
    void handBack(QTcpSocket* client, const QByteArray& bytes);
    QByteArray connectRequest() const;

    QHostAddress _proxyAddress;
    quint16 _proxyPort;
    QHostAddress _destination;
    quint16 _destinationPort;
    QTcpServer _server;
    TrafficCounters::Pair _traffic;
};
