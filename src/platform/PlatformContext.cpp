#include "platform/PlatformContext.h"

#include "base/Clock.h"

#include <QtGlobal>

namespace {
std::unique_ptr<PlatformContext>& slot()
{
    static std::unique_ptr<PlatformContext> installed;
    return installed;
}

// Set when reaching the real platform is a fault; the message says how to install one.
const char*& realPlatformRefusal()
{
    static const char* message = nullptr;
    return message;
}
} // namespace

QStringList PlatformContext::effectiveServiceDomains() const
{
    return serviceDomains.size() == 3 ? serviceDomains : configuredServiceDomains();
}

QList<DnsOverHttpsEndpoint> PlatformContext::publicDnsOverHttpsEndpoints()
{
    // By address, not by name: the fallback is for networks whose own name resolution lies.
    return {{QStringLiteral("Cloudflare"), QStringLiteral("https://1.1.1.1/dns-query")},
            {QStringLiteral("Google"), QStringLiteral("https://8.8.8.8/resolve")},
            {QStringLiteral("AliDNS"), QStringLiteral("https://223.5.5.5/resolve")}};
}

void PlatformContext::install(PlatformContext context)
{
    slot() = std::make_unique<PlatformContext>(std::move(context));
    Clock::install(slot()->clock.get());
}

PlatformContext& PlatformContext::current()
{
    if (!slot()) {
        if (const char* refusal = realPlatformRefusal())
            qFatal("%s", refusal);
        install(makeReal());
    }
    return *slot();
}

bool PlatformContext::isInstalled()
{
    return slot() != nullptr;
}

void PlatformContext::forbidRealPlatform(const char* message)
{
    realPlatformRefusal() = message;
}
