/*
 * Keeps the table of known resolvers and turns a stored setting into a pair of addresses. The
 * lookup walks the table, and pairFor tries the custom addresses, then the table, then the Google
 * pair, so it has an answer for every input.
 */
#include "models/DnsProviders.h"

namespace DnsProviders {

const QList<DnsProvider>& all()
{
    // The order matters beyond display: googlePair takes the first entry, so Google must stay on
    // top.
    static const QList<DnsProvider> providers{
        {QStringLiteral("google"), QStringLiteral("Google DNS"), QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4")},
        {QStringLiteral("cloudflare"), QStringLiteral("Cloudflare"), QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")},
        {QStringLiteral("opendns"), QStringLiteral("OpenDNS"), QStringLiteral("208.67.222.222"),
         QStringLiteral("208.67.220.220")},
        {QStringLiteral("quad9"), QStringLiteral("Quad9"), QStringLiteral("9.9.9.9"), QStringLiteral("149.112.112.112")},
    };
    return providers;
}

std::optional<DnsProvider> find(const QString& value)
{
    // The match is exact, including case.
    for (const DnsProvider& provider : all())
        if (provider.value == value)
            return provider;
    return std::nullopt;
}

DnsServerPair googlePair()
{
    const DnsProvider& provider = all().first();
    return {provider.primary, provider.secondary};
}

DnsServerPair adBlockingPair()
{
    return {QStringLiteral("94.140.14.14"), QStringLiteral("94.140.15.15")};
}

DnsServerPair pairFor(const QString& provider, const QString& customPrimary, const QString& customSecondary)
{
    const DnsServerPair fallback = googlePair();
    if (provider == QLatin1String(custom)) {
        const QString primary = customPrimary.trimmed();
        const QString secondary = customSecondary.trimmed();
        return {primary.isEmpty() ? fallback.primary : primary, secondary.isEmpty() ? fallback.secondary : secondary};
    }
    // "auto" is not in the table, so it ends at the fallback.
    if (const std::optional<DnsProvider> known = find(provider))
        return {known->primary, known->secondary};
    return fallback;
}

} // namespace DnsProviders
