/*
 * Supplies the English wording of the UI strings by overriding AppLocalizations getters with fixed
 * literals, so code holding the base type gets English without asking which language is in use.
 */
#pragma once

#include "ui/l10n/AppLocalizations.h"

class AppLocalizationsEn : public AppLocalizations
{
    Q_OBJECT
public:
    using AppLocalizations::AppLocalizations;

    QString localeName() const override { return QStringLiteral("en"); }
    QString routingModeGlobal() const override { return QStringLiteral("Global Mode"); }
    QString routingModeSmart() const override { return QStringLiteral("Smart Mode"); }
    QString settingsResetWarningsError() const override { return QStringLiteral("Error resetting warnings"); }
    QString premiumServerKeptForFreeAccount() const override
    {
        /* The 60 minutes are written into the sentence, so a changed allowance has to be edited
           here and in the Chinese text. */
        return QStringLiteral("No free server is listed right now, so this premium server stays selected. Check in for "
                              "your daily 60 minutes on it, or choose a free server once one is listed.");
    }
    QString folderCannotBeOpened() const override { return QStringLiteral("The folder cannot be opened"); }
};
