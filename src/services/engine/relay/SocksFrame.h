#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Reads the messages of a SOCKS5 negotiation (RFC 1928) as their bytes arrive: whether the
// bytes in hold a whole message, how many more it needs at least, or that it can no longer be
// valid. A relay reads no more than a message still needs, so its buffer never holds more than
// the longest valid message, and refuses a bad one at its first wrong byte.
class SocksFrame
{
public:
    enum class Status { needMore, whole, refused };

    struct Reading
    {
        Status status = Status::needMore;
        // needMore: bytes still missing, never more than the message has left; whole: the
        // message's length.
        qsizetype size = 0;
        // refused: what the peer that sent it is told before the close; nothing where the
        // protocol has no answer (a wrong version).
        std::optional<QByteArray> answer;
    };

    // VER, NMETHODS, METHODS: 2 + 255 bytes.
    static constexpr qsizetype longestGreeting = 257;
    // VER, CMD or REP, RSV, ATYP, a domain of 255 bytes with its length, the port.
    static constexpr qsizetype longestRequest = 262;

    // REP codes of the failure replies.
    static constexpr quint8 generalFailure = 1;
    static constexpr quint8 commandNotSupported = 7;
    static constexpr quint8 addressTypeNotSupported = 8;

    // The client's method request: version 5 and at least one method.
    static Reading greeting(QByteArrayView bytes);
    // The inbound's method choice.
    static Reading methodChoice(QByteArrayView bytes);
    // The client's request: version 5, CONNECT, BIND or UDP ASSOCIATE, a known address type.
    static Reading request(QByteArrayView bytes);
    // The inbound's reply: version 5 and a known address type; any REP passes.
    static Reading reply(QByteArrayView bytes);

    // A 10-byte reply with that REP and an empty IPv4 bind address.
    static QByteArray failureReply(quint8 rep);

private:
    static Reading addressed(QByteArrayView bytes, bool isRequest);
};
