#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

class CommandRunner;

// A PowerShell script file of the client's own, run with the execution policy bypassed for this
// one process: powershell -ExecutionPolicy Bypass -File <script> <arguments...>.
class PowerShellScriptFile
{
public:
    PowerShellScriptFile(std::shared_ptr<CommandRunner> runner, QString scriptPath);

    QCoro::Task<CommandResult> run(QStringList scriptArgs, Millis timeout) const;

private:
    std::shared_ptr<CommandRunner> _runner;
    QString _scriptPath;
};
