/*
 * Passes commands and process starts on to the simulated host and counts them as steps, comparing
 * the host's state before and after each. When a step meets one of the crash conditions the
 * session is marked dead, and from then on its coroutines wait for ever while its synchronous
 * calls return a failure. Commands and starts check for death both before they reach the host and
 * after its answer, because a crash can come during the wait.
 */
#include "support/CrashableClientSession.h"

#include "support/windows/SimulatedWindows.h"

#include <QFileInfo>

CrashableClientSession::CrashableClientSession(SimulatedWindows& host) : _host(host) {}

// Flattens the network snapshot and the process list into one text, so that a plain string
// comparison tells whether a step changed anything.
QString CrashableClientSession::hostState() const
{
    QStringList lines = _host.snapshot().lines();
    for (const SimProcess& process : _host.processes())
        lines << QStringLiteral("process %1 %2").arg(process.pid).arg(process.image);
    return lines.join(QLatin1Char('\n'));
}

// Records the step before testing the conditions, so the step that triggers the crash is itself in
// the list. With a crash set after changing step 2 and steps that change, don't change, change, it
// dies at the third.
void CrashableClientSession::stepDone(QString line, const QString& stateBefore)
{
    const bool changed = hostState() != stateBefore;
    _steps << Step{std::move(line), changed};
    if (changed)
        ++_changingSteps;
    const bool stepReached = _crashAfter && int(_steps.size()) >= *_crashAfter;
    const bool changeReached = _crashAfterChanging && changed && _changingSteps >= *_crashAfterChanging;
    const bool lineReached = _crashAfterLine && _crashAfterLine->match(_steps.last().line).hasMatch();
    if (stepReached || changeReached || lineReached)
        crash();
}

void CrashableClientSession::crash()
{
    if (_dead)
        return;
    // Set before the engines are ended and the hook runs, so a nested crash() returns at once and
    // the hook is called a single time.
    _dead = true;
    if (_jobObject)
        for (const qint64 pid : _startedPids)
            _host.terminate(pid, true);
    if (_onDeath)
        _onDeath();
}

QCoro::Task<CommandResult> CrashableClientSession::run(QString program, QStringList args, Millis timeout)
{
    return runCancellable(std::move(program), std::move(args), timeout, CommandCancellation());
}

QCoro::Task<CommandResult> CrashableClientSession::runCancellable(QString program, QStringList args, Millis timeout,
                                                                  CommandCancellation cancellation)
{
    if (_dead)
        co_return co_await never<CommandResult>();
    const QString before = hostState();
    // Built before the moves below, which leave program and args without their text.
    const QString line = program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    // The host applies the command before its first wait; the step is over once it did.
    QCoro::Task<CommandResult> running = _host.runCancellable(std::move(program), std::move(args), timeout, cancellation);
    stepDone(line, before);
    const CommandResult result = co_await std::move(running);
    if (_dead)
        co_return co_await never<CommandResult>();
    co_return result;
}

// Goes straight to the host without being recorded as a step, so it can't trigger a crash.
CommandResult CrashableClientSession::runSync(const QString& program, const QStringList& args, Millis timeout)
{
    if (_dead)
        return CommandResult::failure(QStringLiteral("the client has ended"));
    return _host.runSync(program, args, timeout);
}

QCoro::Task<LaunchResult> CrashableClientSession::start(LaunchRequest launchRequest)
{
    if (_dead)
        co_return co_await never<LaunchResult>();
    const QString before = hostState();
    const QString line = QStringLiteral("start ") + QFileInfo(launchRequest.program).fileName();
    // In the job from the moment it exists: the job object ends it even while its start waits.
    const std::function<void(qint64)> ownerSpawned = std::move(launchRequest.spawned);
    launchRequest.spawned = [this, ownerSpawned](qint64 pid) {
        _startedPids << pid;
        if (ownerSpawned)
            ownerSpawned(pid);
    };
    const LaunchResult started = co_await _host.start(std::move(launchRequest));
    // Covers a launch whose spawned callback did not report the PID, without listing it twice.
    if (started.process && !_startedPids.contains(started.process->pid()))
        _startedPids << started.process->pid();
    // A start becomes a step once its launch has answered; if the session died during the wait, it
    // is not recorded.
    if (!_dead)
        stepDone(line, before);
    // Tested afresh and not as an else, since stepDone() may just have crashed the session.
    if (_dead) {
        // Started into a job that closed meanwhile, or the start was the last step.
        if (_jobObject && started.process)
            _host.terminate(started.process->pid(), true);
        co_return co_await never<LaunchResult>();
    }
    co_return started;
}

QString CrashableClientSession::startDetached(const LaunchRequest& launchRequest)
{
    if (_dead)
        return QStringLiteral("the client's process has ended");
    return _host.startDetached(launchRequest);
}
