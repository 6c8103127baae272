/*
 * Parses an address, lets it through only if it passes the https check, and leaves the opening to
 * the platform's launcher; a missing launcher counts as a refusal.
 */
#include "services/backend/ExternalPage.h"

#include "platform/PlatformContext.h"
#include "platform/UrlLauncher.h"

namespace ExternalPage {

bool isOpenable(const QUrl& url)
{
    return url.isValid() && url.scheme().compare("https", Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

bool open(const QString& address)
{
    // Strict parsing makes a malformed address invalid instead of repairing it.
    const QUrl url(address, QUrl::StrictMode);
    if (!isOpenable(url))
        return false;
    const std::shared_ptr<UrlLauncher> launcher = PlatformContext::current().urlLauncher;
    if (!launcher || !launcher->canOpen(url))
        return false;
    return launcher->open(url);
}

} // namespace ExternalPage
