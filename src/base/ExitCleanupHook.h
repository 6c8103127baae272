#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <functional>

// The fast clean-up of the exit path (engines ended, the client's system proxy switched off),
// for the ways out of the process that do not pass through the shell's own exit path, such
// as the exit that lets the update installer run. The shell connects its clean-up once; until
// then running the hook does nothing but count.
class ExitCleanupHook
{
public:
    using Cleanup = std::function<QCoro::Task<void>()>;

    static void connect(Cleanup cleanup);
    static void disconnect();
    static bool isConnected();

    // Runs the connected clean-up and waits for it at most `bound`; its failure is logged and
    // swallowed, since the caller is about to leave the process either way.
    static QCoro::Task<void> run(Millis bound);

    // How often run() was called in this process.
    static int runCount();
};
