#pragma once

#include <QStringList>
#include <memory>

class AppLocalizations;

// Gives the application frame the localisation of a locale: English for "en", Chinese for
// "zh" (compared after deprecated codes are replaced). Stateless.
class AppLocalizationsDelegate
{
public:
    // "en", "zh", in this order.
    static QStringList supportedLanguageCodes();

    bool isSupported(const QString& locale) const;
    // The localisation at once; throws std::invalid_argument for a locale it does not support.
    std::unique_ptr<AppLocalizations> load(const QString& locale) const;
    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

// A new localisation for the locale; throws std::invalid_argument naming an unsupported one.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& locale);
