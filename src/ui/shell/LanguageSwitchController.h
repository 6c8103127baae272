/*
 * Declares a small bindable object whose flag and tooltip are computed from the app state on each
 * read, with one signal announcing both.
 */
#pragma once

#include "ui/state/QuorviaAppState.h"
#include <QObject>
#include <QPointer>
#include <QString>

// The one-press language switch: its flag shows the language a press switches to.
class LanguageSwitchController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY changed)
    Q_PROPERTY(QString flag READ flag NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
public:
    explicit LanguageSwitchController(QObject* parent = nullptr);

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    QString flag() const;
    QString tooltip() const;
    Q_INVOKABLE void toggle();

signals:
    void changed();

private:
    // Becomes null by itself when the state is destroyed; the getters then answer as if none had
    // been set.
    QPointer<QuorviaAppState> _appState;
};
