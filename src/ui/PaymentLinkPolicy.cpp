/*
 * Decides whether an address may be opened as a payment link and, if so, passes it to the
 * platform's launcher. open runs the checks of isAllowed before it touches the launcher, so a
 * refused address never gets there.
 */
#include "ui/PaymentLinkPolicy.h"

#include "platform/PlatformContext.h"
#include "platform/UrlLauncher.h"

#include <QStringList>

bool PaymentLinkPolicy::_isHttpsWithHost(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool PaymentLinkPolicy::_isWalletScheme(const QUrl& url)
{
    // Alipay's app answers "alipays:" (and the older "alipay:"), WeChat's "weixin:".
    static const QStringList walletSchemes{QStringLiteral("alipays"), QStringLiteral("alipay"), QStringLiteral("weixin")};
    return walletSchemes.contains(url.scheme());
}

bool PaymentLinkPolicy::isAllowed(const QString& address, Kind kind)
{
    // StrictMode makes a malformed address invalid instead of repairing it. open parses the same
    // trimmed text the same way, so what was checked is what opens.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid())
        return false;
    // QUrl lower-cases the scheme, so "HTTPS:" and "Weixin:" are read like their usual forms.
    if (_isHttpsWithHost(url))
        return true;
    return kind == Kind::walletLink && _isWalletScheme(url);
}

bool PaymentLinkPolicy::open(const QString& address, Kind kind)
{
    if (!isAllowed(address, kind))
        return false;
    const std::shared_ptr<UrlLauncher> launcher = PlatformContext::current().urlLauncher;
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!launcher || !launcher->canOpen(url))
        return false;
    return launcher->open(url);
}
