#pragma once

#include "base/Timings.h"
#include "platform/CommandCancellation.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Runs one outside tool directly with an argument list, never through a command shell, so
// nothing inside an argument can become a command. Values from outside must be validated or
// quoted for the tool before they become arguments.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;

    // Runs program with args and waits at most timeout; a time-out or a failed start gives
    // exit code 1 with empty output (timedOut / failedToStart say which).
    virtual QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) = 0;

    // The same, for a long command that an abort may have to end: once cancellation.cancel()
    // is called the process is killed and the answer is exit code 1 with `cancelled` set.
    virtual QCoro::Task<CommandResult> runCancellable(QString program, QStringList args, Millis timeout,
                                                      CommandCancellation cancellation) = 0;

    // The blocking form, only for the few checks that must answer synchronously (the
    // administrator check at start-up).
    virtual CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) = 0;
};
