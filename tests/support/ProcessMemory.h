#pragma once

#include <QtGlobal>

// This process's resident memory, from /proc/self/status.
namespace ProcessMemory {

// The resident size now, in bytes (0 where it cannot be read).
qint64 residentBytes();
// Starts the peak over again at the current size (Linux 4.0 and later).
void resetPeak();
// The largest resident size since the last reset, in bytes.
qint64 peakBytes();

} // namespace ProcessMemory
