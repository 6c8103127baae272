/*
 * Turns the target text of a proxy request into host, port and, for absolute URIs, the path to
 * send on. Both parsers cut the input with views, copy the parts they keep into the result, and
 * put the host through the same acceptance check. They share no state, and input they refuse
 * yields an empty optional instead of a partly filled target.
 */
#include "services/engine/relay/ProxyTarget.h"

namespace {
// Digits only, 1..65535; nothing for anything else.
std::optional<quint16> portNumber(QByteArrayView text)
{
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check;
    // "00080" still reads as 80.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
} // namespace

bool ProxyTarget::isAcceptableHost(QByteArrayView host)
{
    // The size is checked in bytes; the loop then refuses spaces, control characters, DEL and
    // everything beyond ASCII.
    if (host.isEmpty() || host.size() > maxHostLength)
        return false;
    for (char c : host) {
        const auto byte = quint8(c);
        if (byte <= 0x20 || byte >= 0x7f)
            return false;
    }
    return true;
}

std::optional<ProxyTarget> ProxyTarget::fromConnectTarget(QByteArrayView target)
{
    const qsizetype colon = target.indexOf(':');
    // A second colon is refused, so a bracketed IPv6 target such as "[::1]:443" does not pass
    // here.
    if (colon < 0 || target.indexOf(':', colon + 1) >= 0)
        return std::nullopt;
    ProxyTarget out;
    out.host = target.first(colon).toByteArray();
    if (!isAcceptableHost(out.host))
        return std::nullopt;
    const QByteArrayView portText = target.sliced(colon + 1);
    // Empty text does not count as digits, so "host:" takes the default port, while "host:70000"
    // is refused.
    if (isDigits(portText)) {
        // A number that is no port would be cut to another port in the two SOCKS bytes.
        const std::optional<quint16> port = portNumber(portText);
        if (!port)
            return std::nullopt;
        out.port = *port;
    } else {
        out.port = 443;
    }
    return out;
}

std::optional<ProxyTarget> ProxyTarget::fromAbsoluteUri(QByteArrayView uri)
{
    const qsizetype schemeEnd = uri.indexOf("://");
    // Zero is refused too: it means the scheme before "://" is empty.
    if (schemeEnd <= 0)
        return std::nullopt;
    const QByteArray scheme = uri.first(schemeEnd).toByteArray().toLower();
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < uri.size() && uri[authorityEnd] != '/' && uri[authorityEnd] != '?' && uri[authorityEnd] != '#')
        ++authorityEnd;
    QByteArrayView authority = uri.sliced(authorityStart, authorityEnd - authorityStart);
    // User information is dropped up to the last "@": "u:p@host:8080" leaves "host:8080", so its
    // colon is not taken for the port's.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.sliced(at + 1);

    ProxyTarget out;
    QByteArrayView portText;
    bool hasPort = false;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // The host is kept without its brackets: "[::1]:8080" gives "::1" and leaves ":8080" for
        // the port.
        out.host = authority.sliced(1, close - 1).toByteArray();
        const QByteArrayView rest = authority.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            portText = rest.sliced(1);
            hasPort = true;
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        if (colon >= 0) {
            portText = authority.sliced(colon + 1);
            hasPort = true;
            authority = authority.first(colon);
        }
        out.host = authority.toByteArray();
    }
    if (!isAcceptableHost(out.host))
        return std::nullopt;
    if (hasPort && !portText.isEmpty()) {
        const std::optional<quint16> port = portNumber(portText);
        if (!port)
            return std::nullopt;
        out.port = *port;
    } else {
        // The scheme was lowercased above, so "HTTPS" matches as well; "host:" with nothing after
        // the colon also ends up here.
        out.port = scheme == "https" ? 443 : 80;
    }

    QByteArrayView rest = uri.sliced(authorityEnd);
    const qsizetype fragment = rest.indexOf('#');
    if (fragment >= 0)
        rest = rest.first(fragment);
    out.pathAndQuery = rest.startsWith('/') ? rest.toByteArray() : QByteArray("/") + rest.toByteArray();
    return out;
}
