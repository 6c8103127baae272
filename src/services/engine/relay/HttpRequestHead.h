#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

// The head of one HTTP/1.1 request as a proxy reads it: the request line and the header
// fields as sent (names keep their case, fields their order). The bytes after the head are
// the caller's: the proxy passes them on as they come.
class HttpRequestHead
{
public:
    using Field = QPair<QByteArray, QByteArray>;

    static constexpr qsizetype maxSize = 65536;

    // The length of the head at the start of buffer, its blank line included; nothing while
    // the blank line has not arrived. A buffer that grows is searched again only from near
    // scannedUpTo, the size it had at the last search.
    static std::optional<qsizetype> lengthIn(QByteArrayView buffer, qsizetype scannedUpTo = 0);
    // Nothing when the head is not a request line and header fields, or when the request
    // line or a field holds a control character (a field value may hold HTAB).
    static std::optional<HttpRequestHead> parse(QByteArrayView head);

    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<Field> fields;

    // The first field of that name (case-insensitive), or nothing.
    std::optional<QByteArray> field(QByteArrayView name) const;
};
