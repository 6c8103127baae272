#include "platform/qt/DesktopUrlLauncher.h"

#include <QDesktopServices>
#include <QSettings>

bool DesktopUrlLauncher::canOpen(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https")
        return !url.host().isEmpty();
#ifdef Q_OS_WIN
    // A scheme is openable when a handler registered it as a URL protocol.
    const QSettings handler("HKEY_CLASSES_ROOT\\" + scheme, QSettings::NativeFormat);
    return handler.contains("URL Protocol");
#else
    return scheme == "mailto" || scheme == "file";
#endif
}

bool DesktopUrlLauncher::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
