#include "services/engine/relay/HttpRequestHead.h"

#include <algorithm>

namespace {
bool isTokenChar(char c)
{
    static const QByteArrayView specials("!#$%&'*+-.^_`|~");
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || specials.contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// A bare CR, a NUL or any other control character: an origin may split a line at it or end a
// string there, and read a different request than the one checked here (request smuggling).
bool hasControlCharacter(QByteArrayView text, bool tabAllowed)
{
    for (char c : text) {
        const auto byte = quint8(c);
        if ((byte < 0x20 && !(tabAllowed && c == '\t')) || byte == 0x7f)
            return true;
    }
    return false;
}

QList<QByteArrayView> lines(QByteArrayView head)
{
    QList<QByteArrayView> out;
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        QByteArrayView line = head.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        out.append(line);
        start = end + 1;
    }
    return out;
}
} // namespace

std::optional<qsizetype> HttpRequestHead::lengthIn(QByteArrayView buffer, qsizetype scannedUpTo)
{
    // Lines end in CRLF; a bare LF is taken too, as servers commonly do. The blank line's first
    // LF lies at most two bytes before the end of a buffer it was not found in.
    qsizetype from = std::max<qsizetype>(0, scannedUpTo - 2);
    while (true) {
        const qsizetype newline = buffer.indexOf('\n', from);
        if (newline < 0)
            return std::nullopt;
        if (newline + 1 < buffer.size() && buffer[newline + 1] == '\n')
            return newline + 2;
        if (newline + 2 < buffer.size() && buffer[newline + 1] == '\r' && buffer[newline + 2] == '\n')
            return newline + 3;
        from = newline + 1;
    }
}

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView head)
{
    const QList<QByteArrayView> all = lines(head);
    if (all.isEmpty())
        return std::nullopt;
    const QByteArrayView requestLine = all.first();
    if (hasControlCharacter(requestLine, false))
        return std::nullopt;
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1)
        return std::nullopt;
    HttpRequestHead request;
    request.method = requestLine.first(firstSpace).toByteArray();
    request.target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1).toByteArray();
    request.version = requestLine.sliced(lastSpace + 1).toByteArray();
    if (!isToken(request.method) || request.target.contains(' ') || !request.version.startsWith("HTTP/"))
        return std::nullopt;
    for (qsizetype i = 1; i < all.size(); ++i) {
        const QByteArrayView line = all[i];
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        // A folded continuation line or a name with blanks is refused, not guessed at.
        if (colon <= 0 || !isToken(line.first(colon)) || hasControlCharacter(line.sliced(colon + 1), true))
            return std::nullopt;
        request.fields.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return request;
}

std::optional<QByteArray> HttpRequestHead::field(QByteArrayView name) const
{
    for (const Field& f : fields) {
        if (QByteArrayView(f.first).compare(name, Qt::CaseInsensitive) == 0)
            return f.second;
    }
    return std::nullopt;
}
