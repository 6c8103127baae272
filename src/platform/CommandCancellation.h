#pragma once

#include "base/CompletionSignal.h"

#include <memory>

// Lets whoever started a command end it early, as an abort does: the runner kills the process
// and answers at once with exit code 1, the output dropped and CommandResult::cancelled set.
// Copies share one state, so the starter keeps one copy and hands the runner another.
class CommandCancellation
{
public:
    CommandCancellation();

    void cancel();
    bool isCancelled() const { return _state->cancelled; }
    // Emits completed() once, when cancel() is first called.
    CompletionSignal* notifier() const { return _state->signal.get(); }

private:
    struct State
    {
        bool cancelled = false;
        std::unique_ptr<CompletionSignal> signal = std::make_unique<CompletionSignal>();
    };
    std::shared_ptr<State> _state;
};
