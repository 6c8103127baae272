#pragma once

#include "services/tunnel/UsageWatcher.h"

class UsageTracker;

// The usage-limit watcher as the VPN controller sees it.
class UsageTrackerWatcher final : public UsageWatcher
{
public:
    explicit UsageTrackerWatcher(UsageTracker& tracker) : _tracker(tracker) {}

    QCoro::Task<void> initialize() override;
    void startTracking() override;
    void stopTracking() override;

private:
    UsageTracker& _tracker;
};
