/*
 * Judges SOCKS5 messages from the bytes received so far and keeps no state, so a caller passes the
 * whole message from its first byte on each call. Every check runs as soon as its byte is in,
 * which is why the size tests and the value tests alternate. Requests and replies share one layout
 * and one parser, addressed(), which differs only in the command check and in the failure it
 * reports.
 */
#include "services/engine/relay/SocksFrame.h"

namespace {
constexpr quint8 socksVersion = 5;

SocksFrame::Reading needMore(qsizetype missing)
{
    return {SocksFrame::Status::needMore, missing, std::nullopt};
}

SocksFrame::Reading whole(qsizetype length)
{
    return {SocksFrame::Status::whole, length, std::nullopt};
}

SocksFrame::Reading refused(std::optional<QByteArray> answer = std::nullopt)
{
    return {SocksFrame::Status::refused, 0, std::move(answer)};
}

quint8 byteAt(QByteArrayView bytes, qsizetype at)
{
    return quint8(bytes[at]);
}

// The length of the address after ATYP, or nothing for an unknown type; for a domain its
// length byte must be in.
std::optional<qsizetype> addressLength(quint8 addressType, QByteArrayView bytes)
{
    switch (addressType) {
    case 1:
        return 4;
    case 4:
        return 16;
    case 3:
        // The length byte counts itself in: a domain of 11 characters gives 12.
        return bytes.size() >= 5 ? std::optional<qsizetype>(1 + byteAt(bytes, 4)) : std::nullopt;
    default:
        return std::nullopt;
    }
}
} // namespace

SocksFrame::Reading SocksFrame::greeting(QByteArrayView bytes)
{
    // Two bytes, version and method count, are the least that can tell the full length.
    if (bytes.isEmpty())
        return needMore(2);
    if (byteAt(bytes, 0) != socksVersion)
        return refused();
    if (bytes.size() < 2)
        return needMore(1);
    const qsizetype methods = byteAt(bytes, 1);
    if (methods == 0) // no method the server could pick: the protocol's "no acceptable methods"
        return refused(QByteArray("\x05\xff", 2));
    // With 3 methods the message has 5 bytes; if 4 are in, needMore(1) results.
    const qsizetype length = 2 + methods;
    return bytes.size() < length ? needMore(length - bytes.size()) : whole(length);
}

SocksFrame::Reading SocksFrame::methodChoice(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return needMore(2);
    if (byteAt(bytes, 0) != socksVersion)
        return refused();
    return bytes.size() < 2 ? needMore(1) : whole(2);
}

SocksFrame::Reading SocksFrame::request(QByteArrayView bytes)
{
    return addressed(bytes, true);
}

SocksFrame::Reading SocksFrame::reply(QByteArrayView bytes)
{
    return addressed(bytes, false);
}

SocksFrame::Reading SocksFrame::addressed(QByteArrayView bytes, bool isRequest)
{
    if (bytes.isEmpty())
        return needMore(4);
    // A reply that is no reply leaves the client waiting for one: it is told of the failure.
    const auto failure = [isRequest](quint8 rep) {
        // A bad request is answered with its specific code, while a bad reply always becomes a
        // general failure, since its bytes come from the server side and the client did nothing
        // wrong.
        return refused(isRequest ? failureReply(rep) : failureReply(generalFailure));
    };
    if (byteAt(bytes, 0) != socksVersion)
        return isRequest ? refused() : failure(generalFailure);
    if (bytes.size() < 2)
        return needMore(3);
    // Checked with two bytes in, so an unknown command is refused before its address arrives.
    if (isRequest && (byteAt(bytes, 1) < 1 || byteAt(bytes, 1) > 3))
        return failure(commandNotSupported);
    if (bytes.size() < 4)
        return needMore(4 - bytes.size());
    const quint8 addressType = byteAt(bytes, 3);
    if (addressType != 1 && addressType != 3 && addressType != 4)
        return failure(addressTypeNotSupported);
    const std::optional<qsizetype> address = addressLength(addressType, bytes);
    // The type is known to be valid here, so an empty result can only mean a domain with four
    // bytes in.
    if (!address)
        return needMore(1); // the domain's length byte
    // Four header bytes, the address and two port bytes: 10 for IPv4, 22 for IPv6, 18 for a domain
    // of 11 characters.
    const qsizetype length = 4 + *address + 2;
    return bytes.size() < length ? needMore(length - bytes.size()) : whole(length);
}

QByteArray SocksFrame::failureReply(quint8 rep)
{
    // The explicit size is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    QByteArray answer("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    answer[1] = char(rep);
    return answer;
}
