#pragma once

#include <QCoroTask>

// The usage watcher's start-up initialisation. Its body calls UsageTracker::initialize once the
// usage watcher is part of the tunnel layer; until then it does nothing.
class UsageTrackerStartup
{
public:
    static QCoro::Task<void> initialize();
};
