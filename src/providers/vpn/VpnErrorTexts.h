#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The user-facing texts of the VPN controller's failures.
namespace VpnErrorTexts {

// The text for the tunnel service's last connect error code; for a tunnel that carried no
// traffic or bypassed the tunnel it names the other VPN adapters that are up.
QString forConnectError(const std::optional<QString>& code, const QStringList& conflictingAdapters);
// The same for a code it knows; nothing for any other code (forConnectError's "Connection failed.").
std::optional<QString> forKnownConnectError(const std::optional<QString>& code, const QStringList& conflictingAdapters);
QString noReachableServer();
QString reconnectBreaker();

} // namespace VpnErrorTexts
