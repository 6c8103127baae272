#pragma once

#include "base/Timings.h"

#include <QCoroTask>

class QProcess;

// Starts the prepared QProcess (program and arguments set) and waits until it runs, it fails to
// start, or the bound passes; true when it runs. Unlike QCoro's start(), a failed start ends the
// wait at once instead of after the whole bound.
QCoro::Task<bool> startProcess(QProcess& process, Millis bound);
