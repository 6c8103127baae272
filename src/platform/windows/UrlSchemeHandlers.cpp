#include "platform/qt/UrlSchemeHandlers.h"

#include <QSettings>

bool UrlSchemeHandlers::hasHandlerFor(const QString& scheme)
{
    const QSettings handler("HKEY_CLASSES_ROOT\\" + scheme, QSettings::NativeFormat);
    return handler.contains("URL Protocol");
}
