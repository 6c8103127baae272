#pragma once

#include "providers/PreferenceOpener.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QString>

class PreferenceStore;

// The UI language as a bare language code: Chinese ("zh") until the stored choice
// ("languageCode") has been read, then that choice, taken as stored. Changing it stores the
// new code; the views follow through changed().
class LanguageProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale NOTIFY changed)
public:
    static constexpr const char* preferenceKey = "languageCode";

    explicit LanguageProvider(QObject* parent = nullptr);
    explicit LanguageProvider(PreferenceOpener opener, QObject* parent = nullptr);

    QString locale() const { return _locale; }

    // Takes the language part of a locale ("zh-Hans-CN" is "zh"). The same language again
    // stores nothing and notifies nobody.
    QCoro::Task<> setLocale(QString locale);
    // "en" becomes "zh"; any other language becomes "en".
    QCoro::Task<> toggleLanguage();

    Q_INVOKABLE void setLocale(const QString& locale, const QJSValue& done);
    Q_INVOKABLE void toggleLanguage(const QJSValue& done);

signals:
    void changed();

private:
    QCoro::Task<> _loadSavedLocale();
    QCoro::Task<PreferenceStore*> _preferences();

    PreferenceOpener _openPreferences;
    PreferenceStore* _prefs = nullptr;
    QString _locale = QStringLiteral("zh");
};
