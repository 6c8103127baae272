/*
 * Models a child process whose end is a single deferred step. kill(), exit() and
 * terminateFromHost() all lead to finishLater(), which changes the state, tells the host and emits
 * exited() in a later pass of the event loop. Until then the process still counts as running and
 * can write output.
 */
#include "support/windows/SimulatedProcess.h"

#include "base/Async.h"

#include <QCoroSignal>
#include <QTimer>

SimulatedProcess::SimulatedProcess(QString image, qint64 pid, std::function<void(qint64)> onFinished)
    : _image(std::move(image)), _pid(pid), _onFinished(std::move(onFinished))
{
}

SimulatedProcess::~SimulatedProcess()
{
    // A dropped handle ends the child, as the real launcher's does.
    if (_running && _onFinished)
        _onFinished(_pid);
}

void SimulatedProcess::kill()
{
    finishLater(1, true);
}

void SimulatedProcess::exit(int exitCode)
{
    finishLater(exitCode, true);
}

void SimulatedProcess::terminateFromHost(int exitCode)
{
    finishLater(exitCode, false);
}

void SimulatedProcess::finishLater(int exitCode, bool notifyHost)
{
    // The first end wins: a kill() after exit(3) changes nothing, and the exit code stays 3.
    if (!_running || _exitScheduled)
        return;
    _exitScheduled = true;
    // Clearing the callback also keeps the destructor from reporting the end a second time.
    if (!notifyHost)
        _onFinished = nullptr;
    QTimer::singleShot(0, this, [this, exitCode] {
        _running = false;
        _exitCode = exitCode;
        // The member is emptied before the call, so the callback runs at most once. It comes
        // before the signal, so receivers of exited() find the host's list already updated.
        if (auto onFinished = std::exchange(_onFinished, nullptr))
            onFinished(_pid);
        emit exited(exitCode);
    });
}

void SimulatedProcess::writeOutputLine(const QString& line)
{
    if (_running)
        emit standardOutputLine(line);
}

void SimulatedProcess::writeErrorLine(const QString& line)
{
    if (_running)
        emit standardErrorLine(line);
}

QCoro::Task<bool> SimulatedProcess::waitForExit(int timeoutMs)
{
    if (!_running)
        co_return true;
    // The completer, not a bounded qCoro() on exited(): that one's late, queued delivery
    // would resume a frame the bound has already ended.
    QPointer<SimulatedProcess> self(this);
    Async::Completer<> ended;
    const QMetaObject::Connection watch = connect(this, &LaunchedProcess::exited, this, [ended]() mutable { ended.complete(); });
    co_await ended.wait(Millis(timeoutMs));
    // The object may have been destroyed during the wait; no member may be touched then, and it
    // counts as ended.
    if (!self)
        co_return true;
    disconnect(watch);
    co_return !_running;
}
