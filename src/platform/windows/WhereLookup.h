#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class CommandRunner;

// where.exe: finds a program on PATH. The name comes from the user's settings, so only a plain
// file name runs the command: where reads "/..." as a switch, "$env:..." and "dir:pattern" as
// other folders and "*" or "?" as patterns.
class WhereLookup
{
public:
    struct Answer
    {
        bool ran = false;      // the command ran (false: refused name, failed start or time-out)
        int exitCode = 1;
        QString firstPath;     // the first line of the output, trimmed
        QString errorOutput;
        QString error;         // why it did not run
    };

    explicit WhereLookup(std::shared_ptr<CommandRunner> runner);

    QCoro::Task<Answer> find(QString name, Millis timeout) const;

    static bool isPlainFileName(const QString& name);

private:
    std::shared_ptr<CommandRunner> _runner;
};
