/*
 * Passes each call straight to the tracker held by reference, which must outlive this adapter.
 */
#include "providers/vpn/UsageTrackerWatcher.h"

#include "services/account/UsageTracker.h"

QCoro::Task<void> UsageTrackerWatcher::initialize()
{
    co_await _tracker.initialize();
}

void UsageTrackerWatcher::startTracking()
{
    _tracker.startTracking();
}

void UsageTrackerWatcher::stopTracking()
{
    _tracker.stopTracking();
}
