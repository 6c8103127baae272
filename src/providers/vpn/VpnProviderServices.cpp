/*
 * Wires the controller to the real services by wrapping four process-wide singletons in adapters
 * and passing the tunnel service as it is.
 */
#include "providers/vpn/VpnProviderServices.h"

#include "providers/account/AutoLogUploadServiceUpload.h"
#include "providers/vpn/BandwidthMonitorMeter.h"
#include "providers/vpn/UsageTrackerWatcher.h"
#include "providers/account/UserServiceAccountSession.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserService.h"
#include "services/diagnostics/AutoLogUploadService.h"
#include "services/tunnel/BandwidthMonitor.h"
#include "services/tunnel/UserGroupVpnService.h"

VpnProviderServices VpnProviderServices::standard()
{
    // Function-local statics are built once, on the first call, and last until the program exits,
    // so the pointers handed out stay valid and repeated calls return the same objects.
    static UserServiceAccountSession account(UserService::instance());
    static UsageTrackerWatcher usageWatcher(UsageTracker::instance());
    static BandwidthMonitorMeter trafficMeter(BandwidthMonitor::instance());
    static AutoLogUploadServiceUpload logUpload(AutoLogUploadService::instance());
    return {.facade = &UserGroupVpnService::instance(),
            .account = &account,
            .usageWatcher = &usageWatcher,
            .trafficMeter = &trafficMeter,
            .logUpload = &logUpload};
}
