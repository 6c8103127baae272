#include "providers/VpnProviderServices.h"

#include "providers/AutoLogUpload.h"
#include "providers/UserServiceSession.h"
#include "services/account/UserService.h"
#include "services/tunnel/TrafficMeter.h"
#include "services/tunnel/UsageWatcher.h"
#include "services/tunnel/UserGroupVpnService.h"

namespace {

// Stand in for the usage watcher, the traffic meter and the automatic upload in a build that
// has none of them wired; each does nothing.
class IdleUsageWatcher final : public UsageWatcher
{
public:
    QCoro::Task<void> initialize() override { co_return; }
    void startTracking() override {}
    void stopTracking() override {}
};

class IdleTrafficMeter final : public TrafficMeter
{
public:
    void start() override {}
    void stop() override {}
    void dispose() override {}
    void addCallback(BandwidthCallback*) override {}
    void addTraffic(qint64, bool) override {}
};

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
    static UserServiceSession account(UserService::instance());
    static IdleUsageWatcher usageWatcher;
    static IdleTrafficMeter trafficMeter;
    static IdleAutoLogUpload logUpload;
    return {.facade = &UserGroupVpnService::instance(),
            .account = &account,
            .usageWatcher = &usageWatcher,
            .trafficMeter = &trafficMeter,
            .logUpload = &logUpload};
}
