#pragma once

#include "base/Timings.h"
#include "platform/windows/Ipv6LeakSettings.h"
#include "services/engine/network/ProxySettings.h"

#include "base/Async.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// The way out of the client, for the window's close button and the tray's "Exit": the closing
// notice, a fast clean-up (engines ended, this client's own system proxy switched off) bounded
// at 1 s, the window's destruction, and 2 s after the start (at once after an error) the forced
// clean-up whose commands are started without waiting, then the restore journal's replay
// (bounded) before the process ends with code 0. Only this client's own children are ended,
// by their ids, never by image name: the client runs elevated, and other programs (another
// user's among them) ship engines under the same file names.
// The process always ends through the exit seam, never by the event loop running dry.
class ApplicationExit : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis forcedExitAfter{2000};
        Millis quickDisconnectBound{1000};
        Millis fastCleanupBound{500};
        Millis commandBound{300};
        // How long the proxy query itself may run: its answer still counts for the forced
        // clean-up after the fast clean-up stopped waiting for it.
        Millis proxyQueryTimeout{1500};
        Millis logFlushBound{300};
        // How long the forced clean-up replays the restore journal before the process ends;
        // what is left then stays in the journal for the next start.
        Millis forcedReplayBound{3000};
    };

    struct Command
    {
        QString program;
        QStringList args;
        bool operator==(const Command&) const = default;
    };

    // What the exit reads of the engine and the tunnel service.
    struct Engine
    {
        std::function<QList<qint64>()> runningProcessIds;
        std::function<bool()> systemProxyActive;
        std::function<std::optional<ProxySettings>()> savedSystemProxy;
        // The restore journal holds the user's proxy values: its replay writes them back and
        // reads them back, so the forced clean-up writes nothing over them blindly.
        std::function<bool()> systemProxyRecorded;
        // First of the exit's proxy steps: the user's values this process holds go into the
        // journal again when it has lost them, so what the exit cannot verify back the next
        // start gives back.
        std::function<void()> recordSystemProxyForExit;
        // Before it: what this process changed of the network (routes, the China set, NRPT
        // rules, IPv6, the engines) goes into a journal that lost it, so the replay undoes it.
        std::function<void()> recordInstalledForExit;
        // Before the fast clean-up switches the proxy off: the change is journalled (false: it
        // must stay as it is).
        std::function<bool()> recordProxySwitchOff;
        // Before the exit's own kills: the engine's monitors stop, so no crash is reported.
        std::function<void()> stopMonitors;
        // Undo commands the forced path starts last: the tunnel's IPv6 leak protection, while
        // it is on, with the bindings it switched off.
        std::function<QList<Command>()> forcedRestoreCommands;
        // Ends the children the restore journal recorded (by id, while each still runs the
        // recorded executable): the kill step when no child of this run is known live.
        std::function<QCoro::Task<void>()> endRecordedProcesses;
        // The start-up's journal replay, run by the forced clean-up before the process ends.
        std::function<QCoro::Task<void>()> replayRestoreJournal;

        static Engine real();
    };

    static QList<Command> commandsOf(const QList<Ipv6LeakSettings::Invocation>& invocations);

    struct Hooks
    {
        std::shared_ptr<CommandRunner> runner;
        // Starts a command and does not wait for it; it must outlive this process.
        std::function<void(const Command&)> startDetached;
        std::function<void(int exitCode)> endProcess;
        std::function<void()> showClosingDialog; // may be empty (no window yet)
        std::function<void()> destroyWindow;
    };

    ApplicationExit(Hooks hooks, Engine engine, Timings timings, QObject* parent = nullptr);

    // _handleExit
    QCoro::Task<void> handleExit();
    // _disconnectVpnSafely: the fast clean-up, at most fastCleanupBound.
    QCoro::Task<void> disconnectVpnSafely();
    // _forceCleanupAndExit: starts the forced clean-up's commands, replays the restore journal
    // within its bound and ends the process; the first call counts, later ones (a second close)
    // do nothing.
    void forceCleanupAndExit();
    // The lifecycle: suspended (the system takes the app away) starts the fast clean-up;
    // hidden or inactive (minimised, unfocused) keeps the tunnel up.
    void onApplicationStateChanged(Qt::ApplicationState state);

    // The fast clean-up found this client's own system proxy (or, with no registry answer, the
    // engine says system-proxy mode is on).
    bool clientProxySeen() const;
    bool hasExited() const { return _exited; }

    // The forced clean-up's commands for the current state.
    QList<Command> forcedCommands() const;
    // The detached start through the platform's process launcher: the tool by its full
    // System32 path; a refused start is printed and the next command still starts.
    static void startDetachedProcess(const Command& command);

private:
    enum class ProxyReading { unknown, clients, users };

    QCoro::Task<void> killVpnProcesses();
    QCoro::Task<void> disableSystemProxy();
    QList<Command> killCommands() const;
    void recordForExit();
    QList<Command> proxyCommands() const;
    QCoro::Task<void> replayThenEnd();
    // The journal's replay waits for the fast clean-up's proxy switch: one that landed after
    // it would be taken for the user's.
    QCoro::Task<void> proxyStepsSettled();
    QCoro::Task<void> settleThenReplay();
    void end();
    static void print(const QString& line);

    Hooks _hooks;
    Engine _engine;
    Timings _timings;
    ProxyReading _proxyReading = ProxyReading::unknown;
    QList<Async::Completer<>> _proxySteps;
    bool _exited = false;
};
