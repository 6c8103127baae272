#pragma once

#include "base/Timings.h"
#include "services/engine/HeldEngineConfigurations.h"
#include "services/engine/network/EngineProcessJournal.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class LaunchedProcess;
class Paths;
class ProcessLauncher;

// Starts the split-tunnel helper "split_tunnel_divert.exe" from the program's own folder with
// its configuration file in the engine folder: the TUN and physical interfaces, their
// addresses, the VPN server and the executables that go around the tunnel. The helper diverts
// the machine's packets for as long as it runs, so it is in the restore journal with the
// engines while it runs: a start-up after a crash ends it.
class SplitTunnelHelper
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto helperFileName = "split_tunnel_divert.exe";
    static constexpr auto tunAdapterName = "Quorvia-tun";

    struct Timings
    {
        Millis routePrintTimeout{3000};
        Millis powerShellTimeout{5000};
        Millis netshTimeout{5000};
        Millis livenessWait{500};
        Millis exitWait{1000}; // for a helper ended again during its start
    };

    // What the start asks of the engine.
    struct Request
    {
        QStringList excludedApps;
        QString serverHost;
        QString binDir; // empty: the engine is not initialised and nothing starts
        std::function<QCoro::Task<std::optional<QString>>()> physicalInterfaceIp;
        std::function<QCoro::Task<std::optional<QString>>(QString appName)> findAppPath;
        // Takes the helper as soon as it runs (the engine owns it and ends it at disconnect).
        std::function<void(std::shared_ptr<LaunchedProcess>)> keepProcess;
        // Asked after each step: once false the start ends without a helper (one already
        // started is ended again). Empty: always wanted.
        std::function<bool()> stillWanted;
    };

    SplitTunnelHelper(std::shared_ptr<CommandRunner> runner, std::shared_ptr<ProcessLauncher> launcher,
                      std::shared_ptr<Paths> paths, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    void setJournal(std::shared_ptr<RestoreJournal> journal) { _processJournal.setJournal(std::move(journal)); }

    // True when the helper runs with its configuration; false on every failure; never throws.
    QCoro::Task<bool> start(Request request); // _startWinDivertSplitTunnel
    QCoro::Task<std::optional<int>> interfaceIndexByName();          // _getInterfaceIndexByName
    QCoro::Task<std::optional<int>> defaultPhysicalInterfaceIndex(); // _getDefaultPhysicalInterfaceIndex

private:
    QCoro::Task<bool> startSteps(Request request);
    QCoro::Task<QStringList> resolveApps(QStringList apps, std::function<QCoro::Task<std::optional<QString>>(QString)> find);
    bool helperFilesPresent(const QString& helperPath);
    void logOutputOf(const std::shared_ptr<LaunchedProcess>& process);
    QCoro::Task<void> endAgain(std::shared_ptr<LaunchedProcess> process);

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<ProcessLauncher> _launcher;
    std::shared_ptr<Paths> _paths;
    Log _log;
    Timings _timings;
    EngineProcessJournal _processJournal;
    // The helper's configuration, held from its write on (until the next start writes it anew).
    HeldEngineConfigurations _configuration;
};
