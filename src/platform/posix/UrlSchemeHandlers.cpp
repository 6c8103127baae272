/*
 * Answers from a fixed, case-sensitive list, without asking the system.
 */
#include "platform/qt/UrlSchemeHandlers.h"

bool UrlSchemeHandlers::hasHandlerFor(const QString& scheme)
{
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("file");
}
