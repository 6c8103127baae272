#include "app/ApplicationExit.h"

#include "app/ClientProxyPorts.h"
#include "base/Async.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "logging/LogWriter.h"
#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"
#include "platform/ProcessLauncher.h"
#include "platform/windows/InternetSettings.h"
#include "platform/windows/SystemToolPath.h"
#include "services/engine/EngineCommandLines.h"
#include "services/engine/V2RayService.h"
#include "services/tunnel/VpnService.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

namespace {
using LogText::errorText;
} // namespace

ApplicationExit::Engine ApplicationExit::Engine::real()
{
    Engine engine;
    engine.runningProcessIds = [] { return V2RayService::instance().runningProcessIds(); };
    engine.systemProxyActive = [] { return V2RayService::instance().systemProxyActive(); };
    engine.savedSystemProxy = [] { return V2RayService::instance().savedSystemProxy(); };
    engine.systemProxyRecorded = [] { return V2RayService::instance().systemProxyRecorded(); };
    engine.recordSystemProxyForExit = [] { V2RayService::instance().recordSystemProxyForExit(); };
    engine.recordInstalledForExit = [] {
        VpnService::instance().recordIpv6ProtectionForExit();
        V2RayService::instance().recordInstalledForExit();
    };
    engine.recordProxySwitchOff = [] { return V2RayService::instance().recordSystemProxySwitchOffAtExit(); };
    engine.stopMonitors = [] { V2RayService::instance().stopMonitorsForExit(); };
    engine.forcedRestoreCommands = [] { return commandsOf(VpnService::instance().ipv6RestoreInvocations()); };
    engine.endRecordedProcesses = [] { return V2RayService::instance().endRecordedProcesses(); };
    engine.replayRestoreJournal = [] { return V2RayService::instance().replayRestoreJournalAtExit(); };
    return engine;
}

QList<ApplicationExit::Command> ApplicationExit::commandsOf(const QList<Ipv6LeakSettings::Invocation>& invocations)
{
    QList<Command> commands;
    for (const Ipv6LeakSettings::Invocation& invocation : invocations)
        commands << Command{invocation.program, invocation.args};
    return commands;
}

ApplicationExit::ApplicationExit(Hooks hooks, Engine engine, Timings timings, QObject* parent)
    : QObject(parent), _hooks(std::move(hooks)), _engine(std::move(engine)), _timings(timings)
{
}

void ApplicationExit::print(const QString& line)
{
    Console::print(line);
}

QCoro::Task<void> ApplicationExit::handleExit()
{
    QPointer<ApplicationExit> self(this);
    if (_hooks.showClosingDialog)
        _hooks.showClosingDialog();
    QTimer::singleShot(_timings.forcedExitAfter, this, [this] {
        print(QStringLiteral("Force exiting app after 2s timeout"));
        forceCleanupAndExit();
    });
    try {
        const bool inTime = co_await Async::withTimeout(disconnectVpnSafely(), _timings.quickDisconnectBound);
        if (!self)
            co_return;
        if (!inTime)
            print(QStringLiteral("Quick disconnect timed out, forcing exit"));
        if (_hooks.destroyWindow)
            _hooks.destroyWindow();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        print(QStringLiteral("Error during exit: ") + errorText(error));
        forceCleanupAndExit();
    }
}

QCoro::Task<void> ApplicationExit::disconnectVpnSafely()
{
    if (_engine.stopMonitors)
        _engine.stopMonitors();
    recordForExit();
    std::vector<QCoro::Task<void>> steps;
    steps.push_back(killVpnProcesses());
    steps.push_back(disableSystemProxy());
    const bool inTime = co_await Async::whenAll(std::move(steps), _timings.fastCleanupBound);
    if (inTime)
        print(QStringLiteral("VPN processes stopped and proxy disabled"));
    else
        print(QStringLiteral("Error during fast VPN cleanup: timed out"));
}

void ApplicationExit::recordForExit()
{
    // What this run changed, back in a journal that a program of the user cut short or removed
    // while connected: the replay then undoes it and reads it back, and what it cannot undo in
    // time is the next start's.
    if (_engine.recordInstalledForExit)
        _engine.recordInstalledForExit();
    if (_engine.recordSystemProxyForExit)
        _engine.recordSystemProxyForExit();
}

QList<ApplicationExit::Command> ApplicationExit::killCommands() const
{
    // The engine's live children by their ids, with their trees.
    const QList<qint64> pids = _engine.runningProcessIds ? _engine.runningProcessIds() : QList<qint64>{};
    QList<Command> commands;
    for (const qint64 pid : pids)
        commands << Command{QStringLiteral("taskkill"), {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"),
                                                         QString::number(pid)}};
    return commands;
}

QCoro::Task<void> ApplicationExit::killVpnProcesses()
{
    const std::shared_ptr<CommandRunner> runner = _hooks.runner;
    std::vector<QCoro::Task<void>> kills;
    for (const Command& command : killCommands())
        kills.push_back([](std::shared_ptr<CommandRunner> r, Command c, Millis bound) -> QCoro::Task<void> {
            co_await r->run(c.program, c.args, bound);
        }(runner, command, _timings.commandBound));
    // None known live (a child of a run whose start or end went unconfirmed): those the restore
    // journal names. Its listing may outlast the bound; the wait ends, the kills run on.
    if (kills.empty() && _engine.endRecordedProcesses)
        kills.push_back(_engine.endRecordedProcesses());
    const bool inTime = co_await Async::whenAll(std::move(kills), _timings.commandBound);
    if (!inTime)
        print(QStringLiteral("Kill processes error: timed out"));
}

QCoro::Task<void> ApplicationExit::disableSystemProxy()
{
    // The object is the process's own and lives until the process ends: the reading may answer
    // after its bound and still counts for the forced clean-up.
    QPointer<ApplicationExit> self(this);
    auto work = [](QPointer<ApplicationExit> exit, std::shared_ptr<CommandRunner> runner, Millis queryTimeout,
                   Millis bound, Async::Completer<> done) -> QCoro::Task<void> {
        // Settled however the step ends, a throw included: the forced clean-up's replay waits for it.
        auto settle = qScopeGuard([done]() mutable { done.complete(); });
        const InternetSettings settings(runner);
        const InternetSettings::Reading reading = co_await settings.read(QStringLiteral("ProxyServer"), queryTimeout);
        if (exit && !reading.failed()) {
            const bool clients = reading.text && co_await ClientProxyPorts::isClientProxy(*reading.text);
            if (!exit)
                co_return;
            exit->_proxyReading = clients ? ProxyReading::clients : ProxyReading::users;
            // Journalled first: the replay must not take this 0 for the user's.
            if (clients && (!exit->_engine.recordProxySwitchOff || exit->_engine.recordProxySwitchOff()))
                co_await settings.setNumber(QStringLiteral("ProxyEnable"), 0, bound);
        }
    };
    const Async::Completer<> done;
    _proxySteps << done;
    QCoro::Task<void> task = work(self, _hooks.runner, _timings.proxyQueryTimeout, _timings.commandBound, done);
    const bool inTime = co_await Async::withTimeout(std::move(task), _timings.commandBound);
    if (!inTime)
        print(QStringLiteral("Disable proxy error: timed out"));
}

bool ApplicationExit::clientProxySeen() const
{
    if (_proxyReading == ProxyReading::unknown)
        return _engine.systemProxyActive && _engine.systemProxyActive();
    return _proxyReading == ProxyReading::clients;
}

QList<ApplicationExit::Command> ApplicationExit::proxyCommands() const
{
    const QString key = InternetSettings::key();
    const auto add = [&](const QString& name, const QString& type, const QString& data) {
        return Command{QStringLiteral("reg"), {QStringLiteral("add"), key, QStringLiteral("/v"), name, QStringLiteral("/t"),
                                               type, QStringLiteral("/d"), data, QStringLiteral("/f")}};
    };
    const auto remove = [&](const QString& name) {
        return Command{QStringLiteral("reg"), {QStringLiteral("delete"), key, QStringLiteral("/v"), name, QStringLiteral("/f")}};
    };
    const std::optional<ProxySettings> saved = _engine.savedSystemProxy ? _engine.savedSystemProxy() : std::nullopt;
    // The journal's replay gives the recorded values back and reads them back; a blind switch-off
    // landing after it would take them away again.
    if (!saved && _engine.systemProxyRecorded && _engine.systemProxyRecorded())
        return {};
    // Nothing recorded of the user's: the proxy goes off. A bypass list stays, "<local>" alone
    // being the Windows default as much as this client's; so does a configuration script
    // address, which the switch removes: one in place now was set by somebody else.
    if (!saved)
        return {add(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("0")),
                remove(QStringLiteral("ProxyServer"))};
    // The user's own values from before the switch go back, each with its type and data.
    QList<Command> commands;
    for (const auto& [name, value] : saved->restoreValues())
        commands << (value ? add(name, value->type, value->data) : remove(name));
    return commands;
}

QList<ApplicationExit::Command> ApplicationExit::forcedCommands() const
{
    QList<Command> commands;
    if (clientProxySeen())
        commands << proxyCommands();
    commands << killCommands();
    const QString route = QStringLiteral("route");
    const QString del = QStringLiteral("delete");
    const QString mask = QStringLiteral("mask");
    commands << Command{route, {del, QStringLiteral("0.0.0.0"), mask, QStringLiteral("128.0.0.0")}}
             << Command{route, {del, QStringLiteral("128.0.0.0"), mask, QStringLiteral("128.0.0.0")}}
             << Command{route, {del, QStringLiteral("0.0.0.0"), mask, QStringLiteral("0.0.0.0"), QStringLiteral("10.8.0.1")}};
    if (_engine.forcedRestoreCommands)
        commands << _engine.forcedRestoreCommands();
    return commands;
}

void ApplicationExit::forceCleanupAndExit()
{
    if (_exited)
        return;
    _exited = true;
    if (_engine.stopMonitors)
        _engine.stopMonitors();
    try {
        // Before the detached write-back of the user's proxy values (a forced clean-up may come
        // without the fast one).
        recordForExit();
        for (const Command& command : forcedCommands())
            _hooks.startDetached(command);
    } catch (const std::exception& error) {
        print(QStringLiteral("Error during force cleanup: ") + errorText(error));
    }
    if (!_engine.replayRestoreJournal) {
        end();
        return;
    }
    Async::fireAndForget(replayThenEnd());
}

QCoro::Task<void> ApplicationExit::replayThenEnd()
{
    // Everything the journal still holds (the route sets, the China DNS rules, IPv6, the
    // proxy, children whose end is unconfirmed) is undone as at a start after a crash; what
    // does not finish in time stays recorded for the next start.
    QPointer<ApplicationExit> self(this);
    try {
        if (!co_await Async::withTimeout(settleThenReplay(), _timings.forcedReplayBound))
            print(QStringLiteral("Restore journal replay timed out; the rest is undone at the next start"));
    } catch (const std::exception& error) {
        print(QStringLiteral("Error during force cleanup: ") + errorText(error));
    }
    if (self)
        end();
}

QCoro::Task<void> ApplicationExit::proxyStepsSettled()
{
    const QList<Async::Completer<>> steps = _proxySteps;
    for (const Async::Completer<>& step : steps)
        co_await step.wait();
}

QCoro::Task<void> ApplicationExit::settleThenReplay()
{
    const std::function<QCoro::Task<void>()> replay = _engine.replayRestoreJournal;
    co_await proxyStepsSettled();
    co_await replay();
}

void ApplicationExit::end()
{
    LogWriter::flush(_timings.logFlushBound);
    _hooks.endProcess(0);
}

void ApplicationExit::onApplicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationSuspended:
        print(QStringLiteral("App is being detached, disconnecting VPN..."));
        Async::fireAndForget(disconnectVpnSafely());
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationInactive:
        print(QStringLiteral("App paused (window minimized/unfocused) - keeping VPN connected"));
        break;
    default:
        break;
    }
}

void ApplicationExit::startDetachedProcess(const Command& command)
{
    // Through the platform's launcher, so that a simulated host answers it as it answers every
    // other command. By its full path: the client runs elevated, and a bare name would be
    // looked up in the program's and the working folder first; the folder is the system's own,
    // as the command runner's, since %SystemRoot% comes from the user's environment.
    const PlatformContext& platform = PlatformContext::current();
    LaunchRequest request;
    request.program = SystemToolPath::resolve(command.program, platform.systemFolder);
    request.args = command.args;
    const QString error = platform.processLauncher->startDetached(request);
    if (!error.isEmpty())
        print(QStringLiteral("Error during force cleanup: ") + command.program + QStringLiteral(": ") + error);
}
