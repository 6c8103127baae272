#pragma once

#include "support/windows/SimCommandArgs.h"

#include <QString>
#include <QStringList>
#include <optional>

// Reads the script of a simulated "powershell -NoProfile -NonInteractive -Command <script>"
// the way a handler recognises it: by its stable parts, taking its values from the
// single-quoted literals, so a wrong value in a script shows as a wrong effect.
class SimPowerShellScript
{
public:
    static std::optional<SimPowerShellScript> of(const SimCommandArgs& args);

    const QString& text() const { return _text; }
    bool has(const QString& part) const { return _text.contains(part); }
    // The value of the first single-quoted literal after marker ('' read as one quote).
    std::optional<QString> literalAfter(const QString& marker) const;
    // Every single-quoted literal between the marker and the end text, in order.
    QStringList literalsBetween(const QString& marker, const QString& end) const;

private:
    explicit SimPowerShellScript(QString text) : _text(std::move(text)) {}
    static QStringList literals(const QString& text);

    QString _text;
};
