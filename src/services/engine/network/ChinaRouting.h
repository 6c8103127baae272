#pragma once

#include "services/engine/network/ChinaIpRoutes.h"

#include <functional>

// The engine's side of the China routes: the installer of the current smart-mode connection,
// its background installation of the detailed ranges and the two flags the diagnostic report
// shows (installing, active).
class ChinaRouting
{
public:
    using Log = std::function<void(const QString& message)>;

    ChinaRouting(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths, Log log);

    void setTimings(ChinaIpRoutes::Timings timings) { _timings = timings; }
    // Given to each installer: it records its routes there before it adds them.
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _journal = std::move(journal); }

    std::shared_ptr<ChinaIpRoutes> installer() const { return _chinaIpRoutes; }
    // A new installer for this connection's gateway, replacing any earlier one.
    std::shared_ptr<ChinaIpRoutes> createFor(const QString& gateway);
    void drop() { _chinaIpRoutes.reset(); }

    bool chinaRoutesActive() const { return _chinaRoutesActive; }
    bool chinaRoutesInstalling() const { return _chinaRoutesInstalling; }
    void clearFlags()
    {
        _chinaRoutesActive = false;
        _chinaRoutesInstalling = false;
    }

    // Installs the detailed ranges; never fails. A failed installation forgets the installer.
    QCoro::Task<void> addDetailedRoutesInBackground();

    // The disconnect's step: flags off, the running installation aborted, the installer
    // forgotten, its routes removed. Does nothing without an installer.
    QCoro::Task<void> abortAndRemove();

private:
    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<Paths> _paths;
    Log _log;
    ChinaIpRoutes::Timings _timings;
    std::shared_ptr<RestoreJournal> _journal;
    std::shared_ptr<ChinaIpRoutes> _chinaIpRoutes;
    bool _chinaRoutesActive = false;
    bool _chinaRoutesInstalling = false;
};
