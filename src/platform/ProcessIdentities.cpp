/*
 * Compares two paths by their text alone, so links are not resolved.
 */
#include "platform/ProcessIdentities.h"

#include <QDir>

namespace {
QString comparable(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(text);
}
} // namespace

bool ProcessIdentities::samePath(const QString& a, const QString& b)
{
    // An empty path matches nothing, while C:\A\..\B equals c:/b.
    return !a.isEmpty() && comparable(a).compare(comparable(b), Qt::CaseInsensitive) == 0;
}
