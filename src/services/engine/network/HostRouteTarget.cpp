/*
 * Parses the address once and tests it against a fixed table of subnets, whose matching row
 * supplies the refusal text.
 */
#include "services/engine/network/HostRouteTarget.h"

#include <QHostAddress>
#include <utility>

std::optional<QString> HostRouteTarget::refusal(const QString& address)
{
    const QHostAddress host(address);
    // Text that does not parse, an empty one included, has no known protocol and is refused here
    // too.
    if (host.protocol() != QHostAddress::IPv4Protocol)
        return QStringLiteral("not an IPv4 address");
    static const std::pair<const char*, const char*> ranges[] = {
        {"0.0.0.0/8", "an unspecified address"},
        {"127.0.0.0/8", "a loopback address"},
        {"224.0.0.0/4", "a multicast address"},
        {"240.0.0.0/4", "a reserved or broadcast address"},
        {"10.8.0.0/24", "an address of the tunnel itself"},
    };
    for (const auto& [range, kind] : ranges)
        if (host.isInSubnet(QHostAddress::parseSubnet(QLatin1String(range))))
            return QString::fromLatin1(kind);
    return std::nullopt;
}
