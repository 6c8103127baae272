#include "services/engine/network/ChinaRouting.h"

#include "base/Clock.h"

ChinaRouting::ChinaRouting(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths, Log log)
    : _runner(std::move(runner)), _paths(std::move(paths)), _log(std::move(log))
{
}

std::shared_ptr<ChinaIpRoutes> ChinaRouting::createFor(const QString& gateway)
{
    _chinaIpRoutes = ChinaIpRoutes::create(gateway, _runner, _paths, _timings);
    _chinaIpRoutes->setJournal(_journal);
    return _chinaIpRoutes;
}

QCoro::Task<void> ChinaRouting::addDetailedRoutesInBackground()
{
    const std::shared_ptr<ChinaIpRoutes> installer = _chinaIpRoutes;
    _chinaRoutesInstalling = true;
    _chinaRoutesActive = false;
    const DateTime started = Clock::current().now();
    auto seconds = [started] { return QString::number(started.millisecondsTo(Clock::current().now()) / 1000); };
    _log("[ChinaRoutes BG] Starting background China IP route installation...");
    // Only this connection's installer is forgotten: a later connect may have made its own.
    auto forget = [this, installer] {
        if (_chinaIpRoutes == installer)
            _chinaIpRoutes.reset();
    };
    // A disconnect during the installation has dropped the installer and cleared the flags:
    // what the aborted run answers then must not switch them on again.
    auto stillCurrent = [this, installer] { return installer && _chinaIpRoutes == installer; };
    try {
        if (!installer)
            throw std::runtime_error("no China route installer");
        const bool installed = co_await installer->addChinaRoutes();
        if (!stillCurrent()) {
            // The teardown took the installer and removes its routes; nothing here is kept.
            _log("[ChinaRoutes BG] Stopped after " + seconds() + "s: the connection was torn down");
        } else if (installed) {
            _chinaRoutesActive = true;
            _log("[ChinaRoutes BG] China IP routing active after " + seconds() + "s - China sites will show home IP");
        } else {
            _log("[ChinaRoutes BG] WARNING: Failed to add China IP routes after " + seconds()
                 + "s - all traffic will use VPN");
            forget();
        }
    } catch (const std::exception& error) {
        _log("[ChinaRoutes BG] Error adding China IP routes: " + QString::fromUtf8(error.what()));
        forget();
    }
    if (stillCurrent() || !_chinaIpRoutes)
        _chinaRoutesInstalling = false;
}

QCoro::Task<void> ChinaRouting::abortAndRemove()
{
    clearFlags();
    const std::shared_ptr<ChinaIpRoutes> installer = std::exchange(_chinaIpRoutes, nullptr);
    if (!installer)
        co_return;
    installer->abort();
    co_await installer->removeChinaRoutes();
}
