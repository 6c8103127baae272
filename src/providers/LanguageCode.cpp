/*
 * Makes deprecated and current codes interchangeable: same() maps both sides through canonical().
 * The lookup is by exact text, so it wants a bare lower-case code; "iw-IL" has to pass through
 * languageOf() first.
 */
#include "providers/LanguageCode.h"

#include <QHash>
#include <QRegularExpression>

namespace LanguageCode {

QString languageOf(const QString& locale)
{
    const QString code = locale.trimmed();
    const qsizetype end = code.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    // Without a separator the whole trimmed text is the code.
    return end < 0 ? code : code.left(end);
}

QString canonical(const QString& code)
{
    // The deprecated two-letter codes of the registry, with their preferred values.
    static const QHash<QString, QString> replaced{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    return replaced.value(code, code);
}

bool same(const QString& a, const QString& b)
{
    return canonical(a) == canonical(b);
}

} // namespace LanguageCode
