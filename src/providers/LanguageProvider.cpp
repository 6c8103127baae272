/*
 * Holds the UI language and keeps it in step with the preference store. The constructor starts the
 * load in the background; setLocale() changes the value at once, then saves it, and
 * toggleLanguage() goes through setLocale(). Both load and save get the store from _preferences().
 * The object may be destroyed while a coroutine waits, so each one checks a QPointer before
 * touching members again.
 */
#include "providers/LanguageProvider.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/LanguageCode.h"
#include "providers/QmlReply.h"
#include "storage/PreferenceStore.h"

#include <QPointer>
#include <stdexcept>

LanguageProvider::LanguageProvider(QObject* parent) : LanguageProvider(PreferenceOpeners::standard(), parent) {}

LanguageProvider::LanguageProvider(PreferenceOpener opener, QObject* parent)
    : QObject(parent), _openPreferences(std::move(opener))
{
    Async::fireAndForget(_loadSavedLocale());
}

QCoro::Task<PreferenceStore*> LanguageProvider::_preferences()
{
    // Only a store that opened is remembered; after a null answer the next call tries to open it
    // again.
    if (!_prefs) {
        QPointer<LanguageProvider> self(this);
        PreferenceStore* opened = co_await _openPreferences();
        if (!self)
            co_return nullptr;
        _prefs = opened;
    }
    co_return _prefs;
}

QCoro::Task<> LanguageProvider::_loadSavedLocale()
{
    QPointer<LanguageProvider> self(this);
    // Chinese is shown until the load, which runs behind the constructor, has read the choice.
    co_await Async::sleep(0ms);
    if (!self)
        co_return;
    try {
        PreferenceStore* prefs = co_await _preferences();
        if (!self)
            co_return;
        if (!prefs)
            throw std::runtime_error("the preference store is not available");
        const std::optional<Json> stored = prefs->getRaw(preferenceKey);
        // A value of another type ends the load with a logged error, and the current language
        // stays.
        if (stored && !stored->is_string())
            throw std::runtime_error("the stored language code is not text");
        const std::optional<QString> code = prefs->getString(preferenceKey);
        Console::print("LanguageProvider: Loaded languageCode from prefs: " + code.value_or(QStringLiteral("null")));
        // The stored code is taken unconverted: "iw" stays "iw" in _locale, while a code equal to
        // the current language changes nothing.
        if (code && !LanguageCode::same(*code, _locale)) {
            _locale = *code;
            Console::print("LanguageProvider: Set locale to " + *code);
        }
    } catch (const std::exception& error) {
        Console::print("LanguageProvider: Error loading saved locale: " + QString::fromUtf8(error.what()));
    }
    // Sent after a failed load or an unchanged language too. The check also covers an exception
    // that arrives after the object is gone.
    if (self)
        emit changed();
}

QCoro::Task<> LanguageProvider::setLocale(QString locale)
{
    const QString code = LanguageCode::languageOf(locale);
    Console::print("LanguageProvider: setLocale called with " + code);
    if (LanguageCode::same(code, _locale)) {
        Console::print(QStringLiteral("LanguageProvider: Same locale, skipping"));
        co_return;
    }
    // Set before the first wait, so locale() gives the new code while the store is still opening.
    _locale = code;
    Console::print("LanguageProvider: Locale changed to " + code);

    QPointer<LanguageProvider> self(this);
    PreferenceStore* prefs = co_await _preferences();
    if (!self)
        co_return;
    // The store gets the current code, _locale the given one: "iw-IL" shows as "iw" and is saved
    // as "he". A failed save is only logged, and the choice holds until the program ends.
    if (!prefs)
        Console::print(QStringLiteral("LanguageProvider: Error saving locale: the preference store is not available"));
    else if (!prefs->setString(preferenceKey, LanguageCode::canonical(code)))
        Console::print(QStringLiteral("LanguageProvider: Error saving locale: the preference file could not be written"));
    else
        Console::print(QStringLiteral("LanguageProvider: Saved languageCode to prefs"));
    emit changed();
}

QCoro::Task<> LanguageProvider::toggleLanguage()
{
    const QString next = LanguageCode::same(_locale, QStringLiteral("en")) ? QStringLiteral("zh") : QStringLiteral("en");
    Console::print("LanguageProvider: toggleLanguage from " + _locale + " to " + next);
    co_await setLocale(next);
}

void LanguageProvider::setLocale(const QString& locale, const QJSValue& done)
{
    // The copy gives the coroutine its own text, which has to outlive this call.
    QmlReply::deliver(this, setLocale(QString(locale)), done);
}

void LanguageProvider::toggleLanguage(const QJSValue& done)
{
    QmlReply::deliver(this, toggleLanguage(), done);
}
