/*
 * Decides by scheme whether an address may be handed to the system, and opens it only then.
 * isAllowed() holds the rule: refusalReason() asks it first and then retraces its tests to name
 * the one that failed, and open() asks it before it touches the launcher. All three trim and parse
 * the address alike, in strict mode, so a change to the parsing in one belongs in the others too.
 */
#include "ui/plans/PaymentLinkPolicy.h"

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
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid())
        return false;
    // QUrl lower-cases the scheme, so "HTTPS:" and "Weixin:" are read like their usual forms.
    if (_isHttpsWithHost(url))
        return true;
    return kind == Kind::walletLink && _isWalletScheme(url);
}

QString PaymentLinkPolicy::refusalReason(const QString& address, Kind kind)
{
    if (isAllowed(address, kind))
        return {};
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty())
        return QStringLiteral("the address is empty");
    if (!url.isValid())
        return QStringLiteral("the address is not a valid URL");
    // isAllowed() has already said no, so an https address that gets here can only lack its host.
    if (url.scheme() == QLatin1String("https"))
        return QStringLiteral("the https address has no host");
    const QString allowed = kind == Kind::walletLink ? QStringLiteral("https or a wallet app's scheme") : QStringLiteral("https");
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("no scheme") : QStringLiteral("the scheme \"%1\"").arg(url.scheme());
    return QStringLiteral("it has %1, not %2").arg(scheme, allowed);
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
