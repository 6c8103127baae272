/*
 * Locates the client's restore journal under the application-support folder and judges a proxy
 * value against it, or against this run's ports when the platform has no paths.
 */
#include "app/ClientProxyPorts.h"

#include "platform/AdministratorState.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/network/SystemProxyOwnership.h"

QString ClientProxyPorts::journalPath()
{
    const std::shared_ptr<Paths>& paths = PlatformContext::current().paths;
    if (!paths)
        return {};
    return RestoreJournal::filePathOfClient(paths->applicationSupportDir(), AdministratorState::hasAdministratorRights());
}

std::optional<RestoreJournal> ClientProxyPorts::journal(RestoreJournal::Log log)
{
    const std::shared_ptr<Paths>& paths = PlatformContext::current().paths;
    if (!paths)
        return std::nullopt;
    return RestoreJournal::ofClient(paths->applicationSupportDir(), std::move(log));
}

QCoro::Task<bool> ClientProxyPorts::isClientProxy(QString proxyServer)
{
    // The empty callback drops the journal's log lines.
    const std::optional<RestoreJournal> found = journal([](const QString&) {});
    if (!found)
        co_return SystemProxyOwnership::namesPort(proxyServer, SystemProxyOwnership::portsOfThisRun());
    // Both arguments live in this coroutine's frame (proxyServer was taken by value), so they stay
    // valid while the check is suspended.
    co_return co_await SystemProxy::isOwnProxyValue(proxyServer, *found);
}
