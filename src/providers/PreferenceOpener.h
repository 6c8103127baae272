#pragma once

#include <QCoroTask>
#include <functional>

class PreferenceStore;

// How a state object opens the key-value preference store: on first need, as a step that may
// wait, and answering nothing when the store cannot be used (its file could not be read, so
// writing to it would replace values the user still has). Tests hand in openers that wait or
// fail to show what the state objects do meanwhile.
using PreferenceOpener = std::function<QCoro::Task<PreferenceStore*>()>;

namespace PreferenceOpeners {

// The process-wide store; nothing (logged) when its file could not be read.
PreferenceOpener standard();

} // namespace PreferenceOpeners
