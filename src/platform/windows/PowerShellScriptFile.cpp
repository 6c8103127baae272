/*
 * Puts together a powershell argument list for one script path and awaits the shared command
 * runner with it, so the caller gets the runner's own CommandResult.
 */
#include "platform/windows/PowerShellScriptFile.h"

#include "platform/CommandRunner.h"

#include <QDir>

PowerShellScriptFile::PowerShellScriptFile(std::shared_ptr<CommandRunner> runner, QString scriptPath)
    : _runner(std::move(runner)), _scriptPath(std::move(scriptPath))
{
}

QCoro::Task<CommandResult> PowerShellScriptFile::run(QStringList scriptArgs, Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    // PowerShell takes whatever follows the -File path as arguments of the script, so its own
    // options must come before it and scriptArgs after it.
    QStringList args{QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-File"),
                     QDir::toNativeSeparators(_scriptPath)};
    args << scriptArgs;
    co_return co_await runner->run(QStringLiteral("powershell"), args, timeout);
}
