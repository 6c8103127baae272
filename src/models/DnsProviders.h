#pragma once

#include <QList>
#include <QString>
#include <optional>

// The public DNS resolvers a user can pick in the settings (stored under "dns_provider") and
// the pair of addresses each stands for. One table for the settings, which show the primary
// address, and the tunnel service, which gives the pair to its own adapter.
struct DnsProvider
{
    QString value; // as stored under "dns_provider"
    QString label; // as the DNS dialog names it
    QString primary;
    QString secondary;
};

struct DnsServerPair
{
    QString primary;
    QString secondary;
    friend bool operator==(const DnsServerPair&, const DnsServerPair&) = default;
};

namespace DnsProviders {

inline constexpr const char* google = "google";
inline constexpr const char* custom = "custom";
inline constexpr const char* automatic = "auto";

// "google", "cloudflare", "opendns", "quad9", in the order the dialog lists them.
const QList<DnsProvider>& all();
std::optional<DnsProvider> find(const QString& value);

DnsServerPair googlePair();
// The ad-blocking resolver that replaces the chosen one while the network guard is on.
DnsServerPair adBlockingPair();

// The pair for a stored provider value: a known provider's pair; for "custom" the custom
// addresses, each falling back to Google's; the Google pair for anything else.
DnsServerPair pairFor(const QString& provider, const QString& customPrimary = QString(),
                      const QString& customSecondary = QString());

} // namespace DnsProviders
