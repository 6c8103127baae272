/*
 * Fills the start-up environment with the real process's folders, identity and services. The
 * service table holds lambdas that reach for their singletons only when called, so building it
 * initialises nothing and the caller sets the order. fromProcess() itself needs a QCoreApplication
 * and a current platform context.
 */
#include "app/StartupEnvironment.h"

#include "platform/AdminUtils.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/account/UsageTracker.h"
#include "services/account/UserService.h"
#include "services/backend/DeviceFingerprint.h"
#include "services/backend/EnhancedApiService.h"
#include "services/engine/V2RayService.h"
#include "services/tunnel/UserGroupVpnService.h"
#include "ui/shell/PerformanceOptimizer.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

namespace {
// An empty variable counts as unset, so that no caller builds a path like "/Quorvia" from an empty
// prefix.
std::optional<QString> variable(const char* name)
{
    if (!qEnvironmentVariableIsSet(name) || qEnvironmentVariableIsEmpty(name))
        return std::nullopt;
    return QDir::fromNativeSeparators(qEnvironmentVariable(name));
}

// Wraps the collection in a task without a result, to fit the table's entry; an exception still
// reaches whoever awaits it.
QCoro::Task<void> prewarmFingerprint()
{
    co_await DeviceFingerprint::collect();
}
} // namespace

StartupEnvironment::Services StartupEnvironment::Services::real()
{
    Services services;
    services.isRunningAsAdministrator = [] { return AdminUtils::isRunningAsAdministrator(); };
    services.replayRestoreJournal = [] { return V2RayService::instance().replayRestoreJournal(); };
    services.removeChinaNrptRules = [] { return V2RayService::removeChinaNrptRules(); };
    services.initializeUserService = [] { return UserService::instance().initialize(); };
    services.followEngineConnections = [] {
        V2RayService::instance().stateStream().listen([](const V2RayConnectionState& state) {
            if (state == V2RayConnectionState::connected)
                UserService::instance().markConnectionEstablished();
        });
    };
    services.initializeUsageTracker = [] { return UsageTracker::instance().initialize(); };
    services.initializeTunnelFacade = [] { return UserGroupVpnService::instance().initialize(); };
    services.collectFingerprint = [] { return prewarmFingerprint(); };
    services.initializePerformanceOptimizer = [] { PerformanceOptimizer::initialize(); };
    services.initializeEnhancedApi = [] { return EnhancedApiService::instance().initialize(); };
    return services;
}

StartupEnvironment StartupEnvironment::fromProcess()
{
    StartupEnvironment environment;
    environment.appData = variable("APPDATA");
    environment.userProfile = variable("USERPROFILE");
    environment.localAppData = variable("LOCALAPPDATA");
    environment.processId = QCoreApplication::applicationPid();
    // Qt gives this path with forward slashes even on Windows, so it is turned into the native
    // form.
    environment.executablePath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    environment.lockFolder = PlatformContext::current().paths->applicationSupportDir();
    environment.endProcess = &StartupEnvironment::endProcessNow;
    return environment;
}

void StartupEnvironment::endProcessNow(int exitCode)
{
    // _Exit need not flush C streams, so buffered output could be lost if this did not come first;
    // the null argument covers every open output stream, not only stdout.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
