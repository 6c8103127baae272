/*
 * The opener asks for the store at each call, not when standard() runs, and captures nothing; a
 * failed load is logged again on every call.
 */
#include "providers/PreferenceOpener.h"

#include "base/Console.h"
#include "storage/PreferenceStore.h"

namespace PreferenceOpeners {

PreferenceOpener standard()
{
    return []() -> QCoro::Task<PreferenceStore*> {
        PreferenceStore& store = PreferenceStore::instance();
        if (store.loadFailed()) {
            Console::log(QStringLiteral("Preferences"), "The preference store cannot be used: " + store.loadError());
            co_return nullptr;
        }
        co_return &store;
    };
}

} // namespace PreferenceOpeners
