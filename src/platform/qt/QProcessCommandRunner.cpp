/*
 * Runs a program to its end and condenses the outcome into a CommandResult: timed out, not
 * started, cancelled, or finished with exit code and output. run() is runCancellable() with a
 * cancellation made on the spot; runSync() takes the same steps with QProcess's blocking waits and
 * no cancellation. In both paths ProcessCommandLine::apply comes after program and arguments are
 * set and before the start.
 */
#include "platform/qt/QProcessCommandRunner.h"

#include "platform/qt/ProcessCommandLine.h"
#include "platform/qt/ProcessStart.h"

#include <QProcess>

namespace {
CommandResult timedOutResult()
{
    CommandResult result;
    result.timedOut = true;
    return result;
}

CommandResult notStartedResult(const QString& error)
{
    CommandResult result = CommandResult::failure(error);
    result.failedToStart = true;
    return result;
}

CommandResult cancelledResult()
{
    CommandResult result;
    result.cancelled = true;
    return result;
}

CommandResult finishedResult(QProcess& process)
{
    CommandResult result;
    // A crash counts as exit code 1, whatever number the system reported. Output is read only on
    // this path, so a timed-out or cancelled command returns none.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    result.stdOut = process.readAllStandardOutput();
    result.stdErr = process.readAllStandardError();
    return result;
}
} // namespace

QProcessCommandRunner::QProcessCommandRunner(ProgramResolver resolver) : _resolver(std::move(resolver)) {}

QString QProcessCommandRunner::_resolved(const QString& program) const
{
    return _resolver ? _resolver(program) : program;
}

QCoro::Task<CommandResult> QProcessCommandRunner::run(QString program, QStringList args, Millis timeout)
{
    co_return co_await runCancellable(std::move(program), std::move(args), timeout, CommandCancellation());
}

QCoro::Task<CommandResult> QProcessCommandRunner::runCancellable(QString program, QStringList args, Millis timeout,
                                                                 CommandCancellation cancellation)
{
    if (cancellation.isCancelled())
        co_return cancelledResult();
    QProcess process;
    process.setProgram(_resolved(program));
    process.setArguments(args);
    QString refusal;
    if (!ProcessCommandLine::apply(process, &refusal))
        co_return notStartedResult(refusal);
    // Killing ends waitForFinished below at once; the connection goes with the process.
    QObject::connect(cancellation.notifier(), &CompletionSignal::completed, &process, [&process] {
        if (process.state() != QProcess::NotRunning)
            process.kill();
    });
    // The timeout bounds the start and the run separately: with 5000 ms, a command can take nearly
    // 5 s to start, 5 s to run and 1 s more after the kill.
    const bool started = co_await startProcess(process, timeout);
    if (!started) {
        if (cancellation.isCancelled())
            co_return cancelledResult();
        co_return notStartedResult(process.errorString());
    }
    // Cancellation is asked about again after each wait, because it can arrive while this frame is
    // suspended.
    if (cancellation.isCancelled())
        process.kill();
    const bool finished = co_await processFinished(process, timeout);
    // Cancellation is looked at before the timeout, so a run that meets both reports cancelled,
    // even when the program had already finished by itself.
    if (cancellation.isCancelled()) {
        if (!finished)
            co_await processFinished(process, Millis(1000));
        co_return cancelledResult();
    }
    if (!finished) {
        process.kill();
        co_await processFinished(process, Millis(1000));
        co_return timedOutResult();
    }
    co_return finishedResult(process);
}

CommandResult QProcessCommandRunner::runSync(const QString& program, const QStringList& args, Millis timeout)
{
    QProcess process;
    process.setProgram(_resolved(program));
    process.setArguments(args);
    QString refusal;
    if (!ProcessCommandLine::apply(process, &refusal))
        return notStartedResult(refusal);
    process.start();
    if (!process.waitForStarted(int(timeout.count())))
        return notStartedResult(process.errorString());
    if (!process.waitForFinished(int(timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        return timedOutResult();
    }
    return finishedResult(process);
}
