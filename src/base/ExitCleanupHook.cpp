/*
 * Runs the connected clean-up under a time bound and then the final steps one after another, from
 * one process-wide state. Exceptions in either half become log lines, so a failure does not keep
 * later steps from running.
 */
#include "base/ExitCleanupHook.h"

#include "base/Async.h"
#include "base/Console.h"

#include <exception>

namespace {
struct HookState
{
    ExitCleanupHook::Cleanup cleanup;
    std::vector<ExitCleanupHook::FinalStep> finalSteps;
    int runs = 0;
};

HookState& state()
{
    static HookState instance;
    return instance;
}

// Catching inside the task makes a failed clean-up count as finished; otherwise withTimeout would
// rethrow into run() and the final steps would be skipped.
QCoro::Task<void> guarded(ExitCleanupHook::Cleanup cleanup)
{
    try {
        co_await cleanup();
    } catch (const std::exception& error) {
        Console::log("ExitCleanupHook", QString("Clean-up failed: ") + error.what());
    } catch (...) {
        Console::log("ExitCleanupHook", "Clean-up failed");
    }
}

void runFinalSteps(Millis bound)
{
    // A copy: a step may add another.
    const std::vector<ExitCleanupHook::FinalStep> steps = state().finalSteps;
    for (const auto& step : steps) {
        try {
            // Each step is given the whole bound, not a share: three steps at 1000 ms may take 3 s
            // together.
            step(bound);
        } catch (const std::exception& error) {
            Console::log("ExitCleanupHook", QString("Final step failed: ") + error.what());
        } catch (...) {
            Console::log("ExitCleanupHook", "Final step failed");
        }
    }
}
} // namespace

void ExitCleanupHook::connect(Cleanup cleanup)
{
    state().cleanup = std::move(cleanup);
}

void ExitCleanupHook::disconnect()
{
    state().cleanup = nullptr;
}

bool ExitCleanupHook::isConnected()
{
    return bool(state().cleanup);
}

void ExitCleanupHook::addFinalStep(FinalStep step)
{
    state().finalSteps.push_back(std::move(step));
}

QCoro::Task<void> ExitCleanupHook::run(Millis bound, Millis finalStepBound)
{
    ++state().runs;
    // Works on a copy, so the clean-up stays connected and another run() starts it again.
    if (Cleanup cleanup = state().cleanup) {
        if (!co_await Async::withTimeout(guarded(std::move(cleanup)), bound))
            Console::log("ExitCleanupHook", "Clean-up still running at the bound, going on");
    }
    runFinalSteps(finalStepBound);
}

int ExitCleanupHook::runCount()
{
    return state().runs;
}
