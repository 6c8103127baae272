#include "base/ExitCleanupHook.h"

#include "base/Async.h"
#include "base/Console.h"

#include <exception>

namespace {
struct HookState
{
    ExitCleanupHook::Cleanup cleanup;
    int runs = 0;
};

HookState& state()
{
    static HookState instance;
    return instance;
}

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

QCoro::Task<void> ExitCleanupHook::run(Millis bound)
{
    ++state().runs;
    Cleanup cleanup = state().cleanup;
    if (!cleanup)
        co_return;
    if (!co_await Async::withTimeout(guarded(std::move(cleanup)), bound))
        Console::log("ExitCleanupHook", "Clean-up still running at the bound, going on");
}

int ExitCleanupHook::runCount()
{
    return state().runs;
}
