#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>

// Appends text to log files. All appends and releases for one path run one after another in
// call order, each text written whole, through one open handle per path that stays open
// between appends. Paths are taken as the caller spells them (no normalisation): one file
// named by two path texts gets two queues and two handles.
//
// The returned task finishes when the step is done; it never fails and callers need not await
// it. A failed open or write loses that one text (nothing of it stays in the file) and drops
// the handle, so the next append opens the file afresh.
class LogWriter
{
public:
    // Queues the writing of text (as is: the caller supplies the line feed) at the end of the
    // file; a missing folder chain is created.
    static QCoro::Task<> append(QString file, QString text);
    // Queues the closing of the path's handle behind every append queued before it. Await it
    // before deleting or renaming a log file; a later append creates the file again.
    static QCoro::Task<> release(QString file);

    // Works off every queued step of every path at once, for an exit that may come before
    // the next turn of the event loop. Stops between steps once `bound` has passed and leaves
    // the rest queued; true when nothing is left. The first append also registers this as a
    // final step of ExitCleanupHook.
    static bool flush(Millis bound);
};
