#pragma once

#include "services/tunnel/UsageWatcher.h"

// A usage watcher that counts its starts and stops.
class FakeUsageWatcher final : public UsageWatcher
{
public:
    int starts = 0;
    int stops = 0;

    QCoro::Task<void> initialize() override { co_return; }
    void startTracking() override { ++starts; }
    void stopTracking() override { ++stops; }
};
