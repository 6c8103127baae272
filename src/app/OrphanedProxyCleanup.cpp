/*
 * Works in one pass: take the restore journal, read ProxyServer, ask ClientProxyPorts whether that
 * value is this client's, and only then let SystemProxy switch it off. The journal is shared with
 * SystemProxy. A std::exception at any step ends the pass with a log line and does not reach the
 * caller.
 */
#include "app/OrphanedProxyCleanup.h"

#include "app/ClientProxyPorts.h"
#include "logging/StartupLog.h"
#include "platform/windows/InternetSettings.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"

#include <stdexcept>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}
} // namespace

QCoro::Task<void> OrphanedProxyCleanup::run(std::shared_ptr<CommandRunner> runner, Timings timings)
{
    try {
        const auto write = [](const QString& message) { log(message); };
        // When ClientProxyPorts hands back no journal, one is built on the journal path, so
        // SystemProxy below has one in either case.
        const auto journal = std::make_shared<RestoreJournal>(
            ClientProxyPorts::journal(write).value_or(RestoreJournal(ClientProxyPorts::journalPath(), write)));
        if (!journal->isReadable())
            log(QStringLiteral("The restore journal could not be read: a loopback proxy counts as this client's only while "
                               "nothing listens on its port"));
        const InternetSettings settings(runner);
        const InternetSettings::Reading server = co_await settings.read(QStringLiteral("ProxyServer"), timings.regTimeout);
        // A failed read is logged as an error by the catch below; an absent value is the ordinary
        // "nothing detected" case.
        if (server.failed())
            throw std::runtime_error(server.error.toStdString());
        if (!server.text || !co_await ClientProxyPorts::isClientProxy(*server.text)) {
            log(QStringLiteral("No orphaned proxy settings detected"));
            co_return;
        }
        log(QStringLiteral("Detected orphaned proxy settings, cleaning up..."));
        const auto proxy = std::make_shared<SystemProxy>(runner, journal, write);
        // Only regTimeout is taken over; the other bounds keep SystemProxy's defaults.
        SystemProxy::Timings bounds;
        bounds.regTimeout = timings.regTimeout;
        proxy->setTimings(bounds);
        // AutoConfigURL and ProxyOverride are not touched here.
        QStringList switchAndServer;
        switchAndServer << QStringLiteral("ProxyEnable") << QStringLiteral("ProxyServer");
        co_await proxy->forceDisable(switchAndServer);
        log(QStringLiteral("Orphaned proxy settings cleaned up successfully"));
    } catch (const std::exception& error) {
        log(QStringLiteral("Error checking/cleaning orphaned proxy: ") + QString::fromUtf8(error.what()));
    }
}
