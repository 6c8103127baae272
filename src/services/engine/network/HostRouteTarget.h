#pragma once

#include <QString>
#include <optional>

// Whether an address may get a host route via the physical gateway: only an address out on the
// network does. The unspecified range (0/8), loopback (127/8), multicast (224/4), the reserved
// range (240/4, the broadcast address among it) and the tunnel's own 10.8.0.0/24 never leave
// through the gateway; a route for one of them (an API domain or server that resolves to one)
// would only break local traffic or the tunnel.
class HostRouteTarget
{
public:
    // Why the address gets no host route ("a loopback address"); nothing when it may. The
    // address is a strict dotted quad (Ipv4Text).
    static std::optional<QString> refusal(const QString& address);
};
