/*
 * Recognises a PowerShell command line by its exact shape and takes the single-quoted literals out
 * of its script. A script object comes only from of(), as the constructor is private. Both lookups
 * cut the text behind a marker and leave the parsing to literals().
 */
#include "support/windows/SimPowerShellScript.h"

std::optional<SimPowerShellScript> SimPowerShellScript::of(const SimCommandArgs& args)
{
    if (args.size() != 4 || !SimCommandArgs::sameSwitch(args.at(0), QStringLiteral("NoProfile"))
        || !SimCommandArgs::sameSwitch(args.at(1), QStringLiteral("NonInteractive"))
        || !SimCommandArgs::sameSwitch(args.at(2), QStringLiteral("Command")))
        return std::nullopt;
    return SimPowerShellScript(args.at(3));
}

QStringList SimPowerShellScript::literals(const QString& text)
{
    QStringList found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\''))
            continue;
        QString value;
        qsizetype j = i + 1;
        for (; j < text.size(); ++j) {
            if (text.at(j) == QLatin1Char('\'')) {
                // Two quotes in a row stand for one quote inside the literal: 'it''s' gives it's,
                // and the second quote of the pair is skipped.
                if (j + 1 < text.size() && text.at(j + 1) == QLatin1Char('\'')) {
                    value += QLatin1Char('\'');
                    ++j;
                    continue;
                }
                break;
            }
            value += text.at(j);
        }
        found << value;
        // Continues behind the closing quote, so that it does not open a new literal. An unclosed
        // literal runs to the end of the text and is still returned.
        i = j;
    }
    return found;
}

std::optional<QString> SimPowerShellScript::literalAfter(const QString& marker) const
{
    const qsizetype at = _text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    // Parsing starts right behind the marker, so a marker that ends inside a literal would make
    // the quotes pair up wrongly.
    const QStringList found = literals(_text.mid(at + marker.size()));
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QStringList SimPowerShellScript::literalsBetween(const QString& marker, const QString& end) const
{
    const qsizetype at = _text.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype from = at + marker.size();
    const qsizetype to = _text.indexOf(end, from);
    // Without the end text, the length -1 makes mid() take the whole rest.
    return literals(_text.mid(from, to < 0 ? -1 : to - from));
}
