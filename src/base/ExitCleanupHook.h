#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <functional>
#include <vector>

// The fast clean-up of the exit path (engines ended, the client's system proxy switched off),
// for the ways out of the process that do not pass through the shell's own exit path, such
// as the exit that lets the update installer run. The shell connects its clean-up once; until
// then running the hook does nothing but count.
class ExitCleanupHook
{
public:
    using Cleanup = std::function<QCoro::Task<void>()>;
    // A synchronous last step, given how long it may take: the process may leave right after
    // run() without another turn of the event loop.
    using FinalStep = std::function<void(Millis bound)>;

    static void connect(Cleanup cleanup);
    static void disconnect();
    static bool isConnected();

    // Steps that run after the clean-up on every exit path, in the order added, such as the
    // writing out of queued log lines that a layer above this one registers.
    static void addFinalStep(FinalStep step);

    // Runs the connected clean-up and waits for it at most `bound`; its failure is logged and
    // swallowed, since the caller is about to leave the process either way. Then runs every
    // final step with finalStepBound.
    static QCoro::Task<void> run(Millis bound, Millis finalStepBound = Millis(1000));

    // How often run() was called in this process.
    static int runCount();
};
