#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <memory>

class CommandRunner;

// After a crash or a kill the per-user system proxy can still point at this client's loopback
// listeners, which no longer answer: every web page would fail. The restore journal gives the
// user's own values back first; what still names one of our ports afterwards is switched off
// and removed. A proxy of the user's own (another host, another loopback port) stays as it is.
class OrphanedProxyCleanup
{
public:
    struct Timings
    {
        Millis regTimeout{3000};
    };

    // _cleanupOrphanedProxySettings; logs its own errors.
    static QCoro::Task<void> run(std::shared_ptr<CommandRunner> runner, Timings timings);
    static QCoro::Task<void> run(std::shared_ptr<CommandRunner> runner) { return run(std::move(runner), Timings{}); }
};
