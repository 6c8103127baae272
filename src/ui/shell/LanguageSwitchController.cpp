/*
 * Turns the language provider's locale into the flag and tooltip of a switch, and a press into a
 * toggle of that locale. The provider's changed signal is passed on as this object's own, which
 * makes bound views read both texts again.
 */
#include "ui/shell/LanguageSwitchController.h"

#include "base/Async.h"
#include "providers/LanguageProvider.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/l10n/AppLocalizations.h"

LanguageSwitchController::LanguageSwitchController(QObject* parent) : QObject(parent) {}

void LanguageSwitchController::setAppState(QuorviaAppState* state)
{
    // Setting the same state again neither connects a second time nor emits.
    if (_appState == state)
        return;
    _appState = state;
    if (state)
        connect(state->languageProvider(), &LanguageProvider::changed, this, &LanguageSwitchController::changed);
    emit changed();
}

QString LanguageSwitchController::flag() const
{
    // Without a state this is false, so the flag is the one shown for a locale other than "en".
    const bool english = _appState && _appState->languageProvider()->locale() == QLatin1String("en");
    return english ? QStringLiteral("🇨🇳") : QStringLiteral("🇺🇸");
}

QString LanguageSwitchController::tooltip() const
{
    return AppLocalizations::pick(_appState ? _appState->appLocalizations() : nullptr, "Switch Language", "切换语言");
}

void LanguageSwitchController::toggle()
{
    // The task is not awaited; the view follows through the provider's changed signal.
    if (_appState)
        Async::fireAndForget(_appState->languageProvider()->toggleLanguage());
}
