/*
 * Gives each tunnel state its bare name and its prefixed text, the second built from the first so
 * that the two cannot drift apart.
 */
#include "models/VpnStatus.h"

QString vpnStatusName(VpnStatus status)
{
    switch (status) {
    case VpnStatus::disconnected: return QStringLiteral("disconnected");
    case VpnStatus::connecting: return QStringLiteral("connecting");
    case VpnStatus::connected: return QStringLiteral("connected");
    case VpnStatus::disconnecting: return QStringLiteral("disconnecting");
    case VpnStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("disconnected");
}

QString vpnStatusText(VpnStatus status)
{
    return "VpnStatus." + vpnStatusName(status);
}
