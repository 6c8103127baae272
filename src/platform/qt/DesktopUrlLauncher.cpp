#include "platform/qt/DesktopUrlLauncher.h"

#include "platform/qt/UrlSchemeHandlers.h"

#include <QDesktopServices>

bool DesktopUrlLauncher::canOpen(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https")
        return !url.host().isEmpty();
    return UrlSchemeHandlers::hasHandlerFor(scheme);
}

bool DesktopUrlLauncher::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
