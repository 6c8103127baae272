#pragma once

#include <QCoroTask>

// What the VPN controller needs of the usage-limit watcher (`UsageTracker`): its start-up
// and the tracking that runs while a signed-in tunnel is up.
class UsageWatcher
{
public:
    virtual ~UsageWatcher() = default;

    virtual QCoro::Task<void> initialize() = 0;
    virtual void startTracking() = 0;
    virtual void stopTracking() = 0;
};
