#pragma once

#include <QObject>
#include <QString>

// The QML side of the text pairs: a view writes both texts where it shows them and passes its
// context's localisation, which the binding then follows when the UI language changes:
//
//     text: LocalizedText.pick(appLocalizations, "Connect", "连接")
//
// Exposed to QML as the singleton "LocalizedText" of "Quorvia.State".
class LocalizedText : public QObject
{
    Q_OBJECT
public:
    static LocalizedText& instance();

    // The Chinese text exactly when localizations is the Chinese localisation.
    Q_INVOKABLE QString pick(QObject* localizations, const QString& english, const QString& chinese) const;

private:
    LocalizedText() = default;
};
