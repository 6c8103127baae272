#include "BuildConfig.h"
#include "base/Clock.h"
#include "platform/windows/AuthenticodeVerifier.h"
#include "platform/qt/DesktopUrlLauncher.h"
#include "platform/windows/DpapiDataProtector.h"
#include "platform/posix/KeyFileDataProtector.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/qt/QProcessCommandRunner.h"
#include "platform/qt/QProcessLauncher.h"
#include "platform/qt/StandardPaths.h"

PlatformContext PlatformContext::makeReal()
{
    PlatformContext context;
    context.commandRunner = std::make_shared<QProcessCommandRunner>();
    context.processLauncher = std::make_shared<QProcessLauncher>();
    context.paths = std::make_shared<StandardPaths>();
    context.clock = std::make_shared<SystemClock>();
    context.signatureVerifier = std::make_shared<AuthenticodeVerifier>(BuildConfig::installerPublisher);
    context.urlLauncher = std::make_shared<DesktopUrlLauncher>();
#ifdef Q_OS_WIN
    context.dataProtector = std::make_shared<DpapiDataProtector>();
#else
    context.dataProtector = std::make_shared<KeyFileDataProtector>(
        KeyFileDataProtector::defaultKeyFilePath(context.paths->applicationSupportDir()));
#endif
    context.httpClientFactory = std::make_shared<HttpClientFactory>();
    context.serviceDomains = configuredServiceDomains();
    return context;
}

QStringList PlatformContext::configuredServiceDomains()
{
    return {QString::fromUtf8(BuildConfig::serviceDomain1), QString::fromUtf8(BuildConfig::serviceDomain2),
            QString::fromUtf8(BuildConfig::serviceDomain3)};
}
