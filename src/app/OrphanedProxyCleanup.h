#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <memory>

class CommandRunner;

// After a crash or a kill the per-user system proxy can still point at this client's loopback
// listeners, which no longer answer: every web page would fail. The restore journal gives the
// user's own values back first; when its replay could not, and ProxyServer still names a port
// the journal recorded, ProxyEnable and ProxyServer are switched off where they still hold this
// client's values by the engine's forced disable, which marks them in the journal so that a
// later replay still gives the user's values back; AutoConfigURL and ProxyOverride stay. A
// proxy of anyone else (another host, another program's loopback port such as 127.0.0.1:10809,
// which with an unreadable journal is told apart by the listener on it) stays as it is.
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
