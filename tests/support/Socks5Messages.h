#pragma once

#include <QByteArray>
#include <QHostAddress>

// The SOCKS5 messages (RFC 1928) tests send and expect, built byte by byte.
namespace Socks5Messages {

// VER 5, the methods given (no authentication by default).
QByteArray greeting(QByteArray methods = QByteArray(1, '\0'));
// A request for command (1 CONNECT, 3 UDP ASSOCIATE) to an IPv4 address and port.
QByteArray request(int command, const QHostAddress& address, quint16 port);
QByteArray connectTo(quint16 port); // CONNECT 127.0.0.1:port
QByteArray connectToDomain(const QByteArray& host, quint16 port);
// A reply with REP and an IPv4 bind address.
QByteArray reply(int rep, const QHostAddress& address = QHostAddress(QHostAddress::AnyIPv4), quint16 port = 0);
// A UDP datagram's header for an IPv4 destination, then the data.
QByteArray udpDatagram(const QHostAddress& address, quint16 port, const QByteArray& data);
// The port of an IPv4 reply (bytes 8 and 9).
quint16 replyPort(const QByteArray& reply);

} // namespace Socks5Messages
