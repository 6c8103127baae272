#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Where a proxy request goes: the host and port from a CONNECT target ("host:port") or an
// absolute URI ("http://host:port/path?query"), and for the latter the path and query to put
// in the request line sent on. A host goes into the SOCKS5 request as a domain name, so it
// must fit its one length byte and be plain ASCII.
struct ProxyTarget
{
    QByteArray host;
    quint16 port = 0;
    QByteArray pathAndQuery; // absolute URIs only; "/" when the URI has no path

    static constexpr qsizetype maxHostLength = 255;

    // Exactly one ":" between host and port; a port that is not a number means 443.
    static std::optional<ProxyTarget> fromConnectTarget(QByteArrayView target);
    // Scheme, "://", authority, then path, query and fragment (the fragment is dropped). A URI
    // without a port takes 443 for "https" and 80 for any other scheme.
    static std::optional<ProxyTarget> fromAbsoluteUri(QByteArrayView uri);

    static bool isAcceptableHost(QByteArrayView host);
};
