#include "app/OrphanedProxyCleanup.h"

#include "app/ClientProxyPorts.h"
#include "logging/StartupLog.h"
#include "platform/windows/InternetSettings.h"

#include <stdexcept>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}

void requireWritten(const InternetSettings::Write& write, const char* what)
{
    if (!write.succeeded)
        throw std::runtime_error(std::string(what) + ": " + write.error.toStdString());
}
} // namespace

QCoro::Task<void> OrphanedProxyCleanup::run(std::shared_ptr<CommandRunner> runner, Timings timings)
{
    try {
        const InternetSettings settings(runner);
        const InternetSettings::Reading server = co_await settings.read(QStringLiteral("ProxyServer"), timings.regTimeout);
        if (server.failed())
            throw std::runtime_error(server.error.toStdString());
        if (!server.text || !ClientProxyPorts::isClientProxy(*server.text)) {
            log(QStringLiteral("No orphaned proxy settings detected"));
            co_return;
        }
        log(QStringLiteral("Detected orphaned proxy settings, cleaning up..."));
        const InternetSettings::Write disabled =
            co_await settings.setNumber(QStringLiteral("ProxyEnable"), 0, timings.regTimeout);
        requireWritten(disabled, "ProxyEnable");
        const InternetSettings::Write removed = co_await settings.remove(QStringLiteral("ProxyServer"), timings.regTimeout);
        requireWritten(removed, "ProxyServer");
        log(QStringLiteral("Orphaned proxy settings cleaned up successfully"));
    } catch (const std::exception& error) {
        log(QStringLiteral("Error checking/cleaning orphaned proxy: ") + QString::fromUtf8(error.what()));
    }
}
