#pragma once

#include "models/Server.h"

#include <QString>
#include <functional>
#include <optional>

// Builds the Hysteria 2 client's YAML for a server. Every value is written as an escaped
// double-quoted scalar or as a number, so no server field can add a key to the document.
class Hysteria2ConfigWriter
{
public:
    using Log = std::function<void(const QString& message)>;

    explicit Hysteria2ConfigWriter(Log log) : _log(std::move(log)) {}

    // Nothing when the host is neither a host name nor an IPv4 address, when a port range
    // with "-" is not two ports joined by "-" with the first not above the second, or when
    // the single port is outside 1-65535: the engine would only fail at its start.
    std::optional<QString> build(const Server& server, qint64 bandwidthMbps, int socksPort) const;

    // The text as the body of a YAML double-quoted scalar (backslash, quote and every
    // character YAML does not take literally escaped).
    static QString escapeDoubleQuoted(const QString& text);
    static bool isHostNameOrIpv4(const QString& host);
    static bool isPortRange(const QString& text);
    static bool isPort(qint64 port);

private:
    Log _log;
};
