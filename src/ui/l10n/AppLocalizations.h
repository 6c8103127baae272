#pragma once

#include <QObject>
#include <QString>

// The texts of the UI language that views look up by name. The application frame gives each
// view's QML context one of the two implementations (English, Chinese) for the UI language,
// as the context property "appLocalizations". Every other user text of the client is an
// English and Chinese pair written where it is shown; the view shows the Chinese one exactly
// when its context holds the Chinese localisation (see LocalizedText).
class AppLocalizations : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName CONSTANT)
    Q_PROPERTY(QString routingModeGlobal READ routingModeGlobal CONSTANT)
    Q_PROPERTY(QString routingModeSmart READ routingModeSmart CONSTANT)
    Q_PROPERTY(QString settingsResetWarningsError READ settingsResetWarningsError CONSTANT)
    Q_PROPERTY(QString premiumServerKeptForFreeAccount READ premiumServerKeptForFreeAccount CONSTANT)
    Q_PROPERTY(QString folderCannotBeOpened READ folderCannotBeOpened CONSTANT)
public:
    static constexpr const char* contextProperty = "appLocalizations";

    using QObject::QObject;

    virtual QString localeName() const = 0;
    virtual QString routingModeGlobal() const = 0;
    virtual QString routingModeSmart() const = 0;
    virtual QString settingsResetWarningsError() const = 0;
    // Why a free account stays on a premium server it did not pick: the list has no free one.
    virtual QString premiumServerKeptForFreeAccount() const = 0;
    // A folder the client offers to open is gone, or no longer a folder of its own (a link).
    virtual QString folderCannotBeOpened() const = 0;

    // The localisation that the frame provides for the view's context; nullptr when the view
    // is outside every localised context.
    static AppLocalizations* of(const QObject* view);
    // The Chinese text exactly for the Chinese localisation; the English one otherwise (also
    // without a localisation).
    static QString pick(const QObject* localizations, const QString& english, const QString& chinese);
};
