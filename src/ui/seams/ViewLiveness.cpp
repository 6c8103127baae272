/*
 * Judges a view's liveness from a guarded pointer and two flags.
 */
#include "ui/seams/ViewLiveness.h"

ViewLiveness::ViewLiveness() : _state(std::make_shared<State>()) {}

ViewLiveness ViewLiveness::of(QObject* view)
{
    ViewLiveness liveness;
    liveness._state->view = view;
    // Tells a view that was destroyed, or was null from the start, from a liveness that never had
    // one.
    liveness._state->tracksView = true;
    return liveness;
}

bool ViewLiveness::isAlive() const
{
    if (_state->ended)
        return false;
    return !_state->tracksView || !_state->view.isNull();
}

void ViewLiveness::end()
{
    _state->ended = true;
}
