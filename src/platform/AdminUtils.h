#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>

// Whether the program runs with administrator rights, and its elevated restart. Stateless:
// the process-wide answer that start-up records lives in AdministratorState.
class AdminUtils
{
public:
    struct Timings
    {
        Millis checkTimeout{15000};
        // The elevation prompt waits for the user.
        Millis restartTimeout{120000};
    };

    // True only when PowerShell exits 0 and prints "true" (any case, surrounding blanks).
    static bool isRunningAsAdministrator();
    static bool isRunningAsAdministrator(Timings timings);
    // True when Windows took the elevated start of this program's executable.
    static QCoro::Task<bool> restartElevated();
    static QCoro::Task<bool> restartElevated(QString executablePath, Timings timings);
};
