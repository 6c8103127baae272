/*
 * Reports the tunnel as connected only when one exists and says so.
 */
#include "services/diagnostics/DiagnosticSources.h"

#include "services/tunnel/TunnelService.h"

bool DiagnosticSources::tunnelConnected() const
{
    return tunnel && tunnel->status() == VpnStatus::connected;
}
