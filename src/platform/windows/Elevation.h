#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

class CommandRunner;

// The two PowerShell commands around administrator rights: asking whether this process holds
// them, and asking Windows to start a program elevated. Both are started directly; the
// program path enters the second only as a PowerShell single-quoted literal.
class Elevation
{
public:
    static QString administratorCheckScript();
    static QStringList administratorCheckArguments();
    // Blocking: the answer is needed before anything else runs.
    static CommandResult checkAdministrator(CommandRunner& runner, Millis timeout);

    // "Start-Process -FilePath '<path>' -Verb RunAs", every single quote of the path doubled.
    static QString startElevatedScript(const QString& programPath);
    static QStringList startElevatedArguments(const QString& programPath);
    static QCoro::Task<CommandResult> startElevated(CommandRunner& runner, QString programPath, Millis timeout);
};
