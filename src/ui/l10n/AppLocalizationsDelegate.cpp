/*
 * Maps a locale to a new English or Chinese localisation object by its canonical language code.
 */
#include "ui/l10n/AppLocalizationsDelegate.h"

#include "providers/LanguageCode.h"
#include "ui/l10n/AppLocalizationsEn.h"
#include "ui/l10n/AppLocalizationsZh.h"

#include <stdexcept>

// isSupported() relies on this list and lookupAppLocalizations() on its own branches, so a new
// language must be added to both.
QStringList AppLocalizationsDelegate::supportedLanguageCodes()
{
    return {QStringLiteral("en"), QStringLiteral("zh")};
}

bool AppLocalizationsDelegate::isSupported(const QString& locale) const
{
    return supportedLanguageCodes().contains(LanguageCode::canonical(LanguageCode::languageOf(locale)));
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QString& locale) const
{
    return lookupAppLocalizations(locale);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& locale)
{
    // The same reduction as in isSupported(), so a locale accepted there finds its branch here.
    const QString code = LanguageCode::canonical(LanguageCode::languageOf(locale));
    if (code == QLatin1String("en"))
        return std::make_unique<AppLocalizationsEn>();
    if (code == QLatin1String("zh"))
        return std::make_unique<AppLocalizationsZh>();
    throw std::invalid_argument(
        ("AppLocalizations.delegate failed to load unsupported locale \"" + locale + "\". The supported "
         "languages are en and zh.").toStdString());
}
