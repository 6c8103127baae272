#pragma once

#include <QString>
#include <QtGlobal>

// Ties a started child's life to the client's: on Windows the child goes into the client's
// kill-on-close job object (the Win32 layer's KillOnCloseJob), so it ends when the client's
// process ends, however that happens. Elsewhere nothing is needed here (the stand-in engines
// watch their parent themselves). One source per system.
class ProcessLifetime
{
public:
    // False, with why, when the child could not be tied (it then outlives a crash, and only
    // the restore journal's replay at the next start ends it).
    static bool endWithClient(qint64 pid, QString* error);
};
