/*
 * Puts together the set of services as plain pointers, wrapping shared service instances in
 * adapters and filling the log upload slot with an idle object.
 */
#include "providers/VpnProviderServices.h"

#include "providers/AutoLogUpload.h"
#include "providers/BandwidthMonitorMeter.h"
#include "providers/UsageTrackerWatcher.h"
#include "providers/UserServiceAccountSession.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserService.h"
#include "services/tunnel/BandwidthMonitor.h"
#include "services/tunnel/UserGroupVpnService.h"

namespace {

// Stands in for the automatic upload in a build that has none wired; it does nothing.
class IdleAutoLogUpload final : public AutoLogUpload
{
public:
    QCoro::Task<void> initialize(QString, std::optional<QString>) override { co_return; }
    void onAppStartup() override {}
    void onConnectButtonClicked() override {}
    void dispose() override {}
};

} // namespace

VpnProviderServices VpnProviderServices::standard()
{
    // Function-local statics are built on the first call and live until the program exits. The
    // returned pointers therefore stay valid without an owner, and every call hands out the same
    // objects, so their state is shared between callers.
    static UserServiceAccountSession account(UserService::instance());
    static UsageTrackerWatcher usageWatcher(UsageTracker::instance());
    static BandwidthMonitorMeter trafficMeter(BandwidthMonitor::instance());
    static IdleAutoLogUpload logUpload;
    return {.facade = &UserGroupVpnService::instance(),
            .account = &account,
            .usageWatcher = &usageWatcher,
            .trafficMeter = &trafficMeter,
            .logUpload = &logUpload};
}
