#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <memory>

class CommandCancellation;
class CommandRunner;

// Windows PowerShell, run directly as "powershell -NoProfile -NonInteractive -Command <script>".
// A value from outside enters a script only through quote().
class PowerShell
{
public:
    explicit PowerShell(std::shared_ptr<CommandRunner> runner);

    // A PowerShell single-quoted string: the text between single quotes, each quote doubled
    // (inside single quotes PowerShell expands nothing, so this is the whole escaping).
    static QString quote(const QString& text);

    QCoro::Task<CommandResult> run(QString script, Millis timeout) const;
    QCoro::Task<CommandResult> runCancellable(QString script, Millis timeout, CommandCancellation cancellation) const;

private:
    std::shared_ptr<CommandRunner> _runner;
};
