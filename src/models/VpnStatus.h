#pragma once

#include <QString>

// The tunnel state that everything above the engine tests and broadcasts.
enum class VpnStatus { disconnected, connecting, connected, disconnecting, error };

// The value's name alone, as written in JSON: "connected".
QString vpnStatusName(VpnStatus status);
// The text form: "VpnStatus.connected".
QString vpnStatusText(VpnStatus status);
