/*
 * Builds SOCKS5 messages as raw bytes without checking the values given, so a test can also send
 * odd ones. The IPv4 forms share one helper for the address and port.
 */
#include "support/Socks5Messages.h"

namespace Socks5Messages {

namespace {
// Both are written high byte first: port 1080 becomes 04 38.
QByteArray ipv4AndPort(const QHostAddress& address, quint16 port)
{
    const quint32 ip = address.toIPv4Address();
    QByteArray out;
    out += char(ip >> 24);
    out += char(ip >> 16);
    out += char(ip >> 8);
    out += char(ip);
    out += char(port >> 8);
    out += char(port & 0xff);
    return out;
}
} // namespace

QByteArray greeting(QByteArray methods)
{
    return QByteArray("\x05", 1) + char(methods.size()) + methods;
}

QByteArray request(int command, const QHostAddress& address, quint16 port)
{
    // The explicit length keeps the zero byte, which would otherwise end the literal.
    return QByteArray("\x05", 1) + char(command) + QByteArray("\x00\x01", 2) + ipv4AndPort(address, port);
}

QByteArray connectTo(quint16 port)
{
    return request(1, QHostAddress::LocalHost, port);
}

QByteArray connectToDomain(const QByteArray& host, quint16 port)
{
    // The length field is a single byte, so it can describe a host of at most 255 bytes.
    return QByteArray("\x05\x01\x00\x03", 4) + char(host.size()) + host + char(port >> 8) + char(port & 0xff);
}

QByteArray reply(int rep, const QHostAddress& address, quint16 port)
{
    return QByteArray("\x05", 1) + char(rep) + QByteArray("\x00\x01", 2) + ipv4AndPort(address, port);
}

QByteArray udpDatagram(const QHostAddress& address, quint16 port, const QByteArray& data)
{
    return QByteArray("\x00\x00\x00\x01", 4) + ipv4AndPort(address, port) + data;
}

quint16 replyPort(const QByteArray& reply)
{
    // Anything shorter than a whole IPv4 reply gives port 0.
    if (reply.size() < 10)
        return 0;
    return quint16((quint8(reply[8]) << 8) | quint8(reply[9]));
}

} // namespace Socks5Messages
