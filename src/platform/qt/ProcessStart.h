#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <functional>

class QProcess;

// Starts the prepared QProcess (program and arguments set) and waits until it runs, it fails to
// start, or the bound passes; true when it runs. Unlike QCoro's start(), a failed start ends the
// wait at once instead of after the whole bound. `spawned` gets the child's id as soon as the
// child exists, before the wait.
QCoro::Task<bool> startProcess(QProcess& process, Millis bound, std::function<void(qint64 pid)> spawned = {});

// Waits at most `bound` for the process to end; true when it is not running. Unlike QCoro's
// bounded waitForFinished(), a finished() that lands in the same pass as the bound resumes
// nothing later, so the process can be waited for again (after a kill) in the same frame.
QCoro::Task<bool> processFinished(QProcess& process, Millis bound);
