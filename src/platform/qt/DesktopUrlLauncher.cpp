#include "platform/qt/DesktopUrlLauncher.h"

#include "platform/qt/UrlSchemeHandlers.h"

#include <QDesktopServices>

bool DesktopUrlLauncher::canOpen(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https")
        return !url.host().isEmpty();
    return UrlSchemeHandlers::hasHandlerFor(scheme);
}

bool DesktopUrlLauncher::open(const QUrl& url)
{
    // A file address never reaches the shell: from the elevated client its "open" would run,
    // as administrator, whatever a link at that name in the user's folders points to. Folders
    // are shown through FolderOpener.
    if (url.isLocalFile())
        return false;
    return QDesktopServices::openUrl(url);
}
