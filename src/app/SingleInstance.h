#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>

// Makes sure only one client runs for the user: the lock file "quorvia.lock" in a fixed
// per-user folder, held for the life of the process. An elevated restart starts the new
// instance while the old one is still ending, so a held lock is asked again a few times
// before the answer is "another instance".
class SingleInstance
{
public:
    struct Timings
    {
        int attempts = 6;
        Millis retryPause{250};
    };

    static constexpr auto lockFileName = "quorvia.lock";

    // _ensureSingleInstance: true when the lock is held now, and also when the lock file could
    // not be opened (the client then runs without a lock); false when another process holds it.
    static QCoro::Task<bool> ensure(QString lockFolder, qint64 processId, Timings timings);
    static QCoro::Task<bool> ensure(QString lockFolder, qint64 processId) { return ensure(lockFolder, processId, Timings{}); }
    static bool isHeld();
};
