#pragma once

#include <QString>
#include <QtGlobal>

// Ties a started child's life to the client's: on Windows the child, created suspended
// (ProcessCommandLine::Start::suspended), goes into the client's kill-on-close job object (the
// Win32 layer's KillOnCloseJob) and only then runs, so it and whatever it starts end when the
// client's process ends, however that happens. Elsewhere nothing is needed here (the stand-in
// engines watch their parent themselves). One source per system.
class ProcessLifetime
{
public:
    // Lets the child run. False, with why, when it could not be tied (it then outlives a
    // crash, and only the restore journal's replay at the next start ends it) or could not be
    // resumed (it has been ended then).
    static bool endWithClient(qint64 pid, QString* error);
};
