#pragma once

#include "app/ApplicationExit.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QuorviaApp;

// What the start-up sequence takes from the process around it, so that main, the sandbox and
// the tests run the same sequence: the two environment folders, the own process, where the
// lock lives, how the process ends, the services it initialises and the root view.
struct StartupEnvironment
{
    // %APPDATA%, %LOCALAPPDATA% and %USERPROFILE%; nothing when the variable is not set. The
    // sequence hands them on as the client's UserFolders.
    std::optional<QString> appData;
    std::optional<QString> userProfile;
    std::optional<QString> localAppData;
    qint64 processId = 0;
    // The own executable as Windows names it ("C:\\Program Files\\Quorvia\\Quorvia.exe"); the
    // duplicate-process and locking-process clean-ups end only processes with this path.
    QString executablePath;
    // A fixed per-user folder for the single-instance lock (not the working folder, which
    // shortcuts and the elevated restart change).
    QString lockFolder;
    // The exit seam: ends the process with the code. Never returns in the client.
    std::function<void(int exitCode)> endProcess;
    // Creates the root view that the window shows inside the pass-through performance monitor;
    // empty: the product's root view over a new state tree.
    std::function<std::unique_ptr<QuorviaApp>()> rootView;
    // How the exit starts its forced commands without waiting; empty: detached real processes.
    std::function<void(const ApplicationExit::Command&)> startDetached;
    // What the exit reads of the engine; empty: the process-wide engine.
    std::function<ApplicationExit::Engine()> engine;

    // The services the sequence initialises, each a step of its own so that the sandbox and the
    // tests can replace one; real() gives the process-wide singletons.
    struct Services
    {
        std::function<bool()> isRunningAsAdministrator;
        std::function<QCoro::Task<void>()> replayRestoreJournal;
        std::function<QCoro::Task<void>()> removeChinaNrptRules;
        std::function<QCoro::Task<void>()> initializeUserService;
        // Tells the account service of every connection the engine establishes (its grace
        // period starts there); the engine only announces its state.
        std::function<void()> followEngineConnections;
        std::function<QCoro::Task<void>()> initializeUsageTracker;
        std::function<QCoro::Task<void>()> initializeTunnelFacade;
        std::function<QCoro::Task<void>()> collectFingerprint;
        std::function<void()> initializePerformanceOptimizer;
        std::function<QCoro::Task<void>()> initializeEnhancedApi;

        static Services real();
    };
    Services services = Services::real();

    // The real process: its environment variables, id and executable, the lock in the
    // installed platform's application-support folder, and an immediate process end.
    static StartupEnvironment fromProcess();
    // Ends the process at once with the code, after flushing the console (no event loop, no
    // static destructors: the exit must not wait for anything).
    static void endProcessNow(int exitCode);
};
