/*
 * Builds the PlatformContext the real program runs on: the seams common to all systems get their
 * implementations here, held by shared pointers, and those that differ between systems are added
 * last. The service domains come from the build configuration.
 */
#include "BuildConfig.h"
#include "base/Clock.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/qt/DesktopUrlLauncher.h"
#include "platform/qt/LocalFileLookup.h"
#include "platform/qt/QProcessLauncher.h"
#include "platform/qt/QtHostNameResolver.h"
#include "platform/qt/QtNetworkInterfaceList.h"
#include "platform/qt/StandardPaths.h"
#include "platform/qt/SystemServices.h"

PlatformContext PlatformContext::makeReal()
{
    PlatformContext context;
    context.processLauncher = std::make_shared<QProcessLauncher>();
    context.paths = std::make_shared<StandardPaths>();
    context.clock = std::make_shared<SystemClock>();
    context.urlLauncher = std::make_shared<DesktopUrlLauncher>();
    context.httpClientFactory = std::make_shared<HttpClientFactory>();
    context.serviceDomains = configuredServiceDomains();
    context.hostNameResolver = std::make_shared<QtHostNameResolver>();
    context.dnsOverHttpsEndpoints = publicDnsOverHttpsEndpoints();
    context.files = std::make_shared<LocalFileLookup>();
    context.networkInterfaces = std::make_shared<QtNetworkInterfaceList>();
    // Must come after the paths are set, because addTo() expects them on the context.
    SystemServices::addTo(context);
    return context;
}

QStringList PlatformContext::configuredServiceDomains()
{
    // The build-time constants are read as UTF-8, and the list has three entries in this fixed
    // order.
    return {QString::fromUtf8(BuildConfig::serviceDomain1), QString::fromUtf8(BuildConfig::serviceDomain2),
            QString::fromUtf8(BuildConfig::serviceDomain3)};
}
