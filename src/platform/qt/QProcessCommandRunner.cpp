#include "platform/qt/QProcessCommandRunner.h"

#include "platform/qt/ProcessCommandLine.h"
#include "platform/qt/ProcessStart.h"

#include <QCoroProcess>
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

CommandResult finishedResult(QProcess& process)
{
    CommandResult result;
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
    QProcess process;
    process.setProgram(_resolved(program));
    process.setArguments(args);
    QString refusal;
    if (!ProcessCommandLine::apply(process, &refusal))
        co_return notStartedResult(refusal);
    const bool started = co_await startProcess(process, timeout);
    auto coProcess = qCoro(process);
    if (!started)
        co_return notStartedResult(process.errorString());
    const bool finished = co_await coProcess.waitForFinished(timeout);
    if (!finished) {
        process.kill();
        co_await coProcess.waitForFinished(Millis(1000));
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
