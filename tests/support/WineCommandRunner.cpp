#include "support/WineCommandRunner.h"

#include "platform/qt/ProcessStart.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QByteArray loaderAssertion = QByteArrayLiteral("Inconsistency detected by ld.so: dl-fini.c");

// On a loaded machine Wine's loader now and then fails an assertion in its exit handlers, after
// the tool has done its work and printed its answer: the exit code is then the loader's, not
// the tool's. reg.exe prints every error of its own as a "reg: " line on its output (and
// "reg: The operation completed successfully" for a change that went in), so its answer is
// read from that.
void giveRegsOwnAnswer(CommandResult& result)
{
    const qsizetype at = result.stdErr.indexOf(loaderAssertion);
    if (result.exitCode == 0 || at < 0)
        return;
    const qsizetype end = result.stdErr.indexOf('\n', at);
    result.stdErr.remove(at, end < 0 ? result.stdErr.size() - at : end + 1 - at);
    bool failed = false;
    for (const QString& line : result.stdOutText().split(QLatin1Char('\n')))
        failed = failed
            || (line.startsWith(QLatin1String("reg: ")) && !line.trimmed().endsWith(QLatin1String("The operation completed successfully")));
    qWarning() << "Wine's loader failed at the exit of reg" << "; the tool's own answer:" << (failed ? 1 : 0);
    result.exitCode = failed ? 1 : 0;
}

CommandResult finished(QProcess& process)
{
    CommandResult result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    result.stdOut = process.readAllStandardOutput();
    result.stdErr = process.readAllStandardError();
    return result;
}

} // namespace

QString WineCommandRunner::wineProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

WineCommandRunner::WineCommandRunner(QString prefixFolder) : _wine(wineProgram()), _prefixFolder(std::move(prefixFolder)) {}

QProcessEnvironment WineCommandRunner::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), _prefixFolder);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko installer and no window while the prefix is made.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

QCoro::Task<CommandResult> WineCommandRunner::run(QString program, QStringList args, Millis timeout)
{
    CommandResult result = co_await runOnce(program, args, timeout);
    // On a loaded machine Wine's reg.exe now and then fails a change it makes fine a moment
    // later. A change is safe to make twice, so one that failed is tried once more: a fault of
    // ours in its arguments fails both times. Queries are not repeated (a missing value is a
    // failure on every try, and an answer is wanted as it was).
    const bool change = program == QLatin1String("reg") && !args.isEmpty()
                        && (args.first() == QLatin1String("add") || args.first() == QLatin1String("delete"));
    if (change && !result.succeeded() && !result.timedOut && !result.failedToStart)
        result = co_await runOnce(program, args, timeout);
    co_return result;
}

QCoro::Task<CommandResult> WineCommandRunner::runOnce(QString program, QStringList args, Millis timeout)
{
    if (_wine.isEmpty())
        co_return CommandResult::failure(QStringLiteral("Wine is not installed"));
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProgram(_wine);
    process.setArguments(QStringList{program} + args);
    const bool started = co_await startProcess(process, timeout);
    if (!started) {
        CommandResult refused = CommandResult::failure(process.errorString());
        refused.failedToStart = true;
        co_return refused;
    }
    if (!co_await processFinished(process, timeout)) {
        process.kill();
        co_await processFinished(process, Millis(2000));
        CommandResult late;
        late.timedOut = true;
        co_return late;
    }
    CommandResult result = finished(process);
    if (program == QLatin1String("reg"))
        giveRegsOwnAnswer(result);
    co_return result;
}

QCoro::Task<CommandResult> WineCommandRunner::runCancellable(QString program, QStringList args, Millis timeout,
                                                             CommandCancellation)
{
    co_return co_await run(std::move(program), std::move(args), timeout);
}

CommandResult WineCommandRunner::runSync(const QString&, const QStringList&, Millis)
{
    return CommandResult::failure(QStringLiteral("WineCommandRunner runs asynchronously only"));
}

QCoro::Task<bool> WineCommandRunner::prepare(Millis bound, QString* why)
{
    // A new prefix goes on setting itself up in the background after its first command; a
    // tool started meanwhile may not be found. Wait until the prefix's server has nothing left
    // to run.
    const QStringList init{QStringLiteral("--init")};
    const CommandResult made = co_await run(QStringLiteral("wineboot"), init, bound);
    const QStringList wait{QStringLiteral("--wait")};
    if (made.succeeded())
        co_await runServer(wait, bound);
    // Without a server that stays, each command may start a new one: on a loaded machine a new
    // server has read the registry file before the previous one, ending, had written its last
    // changes, so a value deleted a moment ago was back. One server for the whole run, ending
    // by itself a while after its last command should the test not reach shutdown().
    const QStringList persistent{QStringLiteral("--persistent=60")};
    if (made.succeeded())
        co_await runServer(persistent, bound);
    const QStringList args{QStringLiteral("query"), QStringLiteral("HKCU")};
    const CommandResult first = co_await run(QStringLiteral("reg"), args, bound);
    if (made.succeeded() && first.succeeded())
        co_return true;
    if (why)
        *why = made.timedOut || first.timedOut
            ? QStringLiteral("the Wine prefix was not ready within %1 ms").arg(bound.count())
            : QStringLiteral("wineboot or reg query HKCU failed: ") + made.stdErrText() + first.stdErrText() + first.stdOutText();
    co_return false;
}

QCoro::Task<void> WineCommandRunner::runServer(QStringList args, Millis bound)
{
    const QString server = QFileInfo(_wine).dir().filePath(QStringLiteral("wineserver"));
    if (_wine.isEmpty() || !QFileInfo(server).isExecutable())
        co_return;
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProgram(server);
    process.setArguments(args);
    const bool started = co_await startProcess(process, bound);
    if (started && !co_await processFinished(process, bound)) {
        process.kill();
        co_await processFinished(process, Millis(2000));
    }
}

QCoro::Task<void> WineCommandRunner::shutdown(Millis bound)
{
    const QStringList kill{QStringLiteral("-k")};
    co_await runServer(kill, bound);
}
