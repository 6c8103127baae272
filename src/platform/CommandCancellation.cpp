/*
 * Creates the shared state and signals the first cancel() to listeners.
 */
#include "platform/CommandCancellation.h"

CommandCancellation::CommandCancellation() : _state(std::make_shared<State>()) {}

void CommandCancellation::cancel()
{
    if (_state->cancelled)
        return;
    // Set before the signal, so listeners already see isCancelled() as true and a nested cancel()
    // returns at once.
    _state->cancelled = true;
    emit _state->signal->completed();
}
