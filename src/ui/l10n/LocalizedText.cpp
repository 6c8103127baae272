/*
 * Forwards the choice between an English and a Chinese text to AppLocalizations::pick through one
 * shared instance.
 */
#include "ui/l10n/LocalizedText.h"

#include "ui/l10n/AppLocalizations.h"

LocalizedText& LocalizedText::instance()
{
    static LocalizedText helper;
    return helper;
}

QString LocalizedText::pick(QObject* localizations, const QString& english, const QString& chinese) const
{
    return AppLocalizations::pick(localizations, english, chinese);
}
