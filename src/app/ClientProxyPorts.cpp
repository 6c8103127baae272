#include "app/ClientProxyPorts.h"

#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/network/SystemProxyOwnership.h"

#include <QDir>

QString ClientProxyPorts::journalPath()
{
    const std::shared_ptr<Paths>& paths = PlatformContext::current().paths;
    if (!paths)
        return {};
    return QDir(paths->applicationSupportDir()).filePath(QString::fromLatin1(RestoreJournal::fileName));
}

QCoro::Task<bool> ClientProxyPorts::isClientProxy(QString proxyServer)
{
    const QString path = journalPath();
    if (path.isEmpty())
        co_return SystemProxyOwnership::namesPort(proxyServer, SystemProxyOwnership::portsOfThisRun());
    const RestoreJournal journal(path, [](const QString&) {});
    co_return co_await SystemProxy::isOwnProxyValue(proxyServer, journal);
}
