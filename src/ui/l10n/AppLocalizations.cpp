/*
 * Finds the localisation in a view's QML context and chooses between paired texts by that object's
 * type.
 */
#include "ui/l10n/AppLocalizations.h"

#include "ui/l10n/AppLocalizationsZh.h"

#include <QQmlContext>
#include <QQmlEngine>

AppLocalizations* AppLocalizations::of(const QObject* view)
{
    const QQmlContext* context = view ? qmlContext(view) : nullptr;
    if (!context)
        return nullptr;
    // The cast gives nullptr when the property is unset or holds some other object.
    return qobject_cast<AppLocalizations*>(context->contextProperty(contextProperty).value<QObject*>());
}

QString AppLocalizations::pick(const QObject* localizations, const QString& english, const QString& chinese)
{
    return qobject_cast<const AppLocalizationsZh*>(localizations) ? chinese : english;
}
