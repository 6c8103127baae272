/*
 * Reads the kernel's figures for this process from /proc/self/status, which gives them in
 * kilobytes, and turns them into bytes; an unreadable file or a missing field counts as 0.
 */
#include "support/ProcessMemory.h"

#include <QFile>

namespace {
qint64 statusFieldKilobytes(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon keeps the name from matching a longer field that begins with it.
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}
} // namespace

namespace ProcessMemory {

qint64 residentBytes()
{
    return statusFieldKilobytes("VmRSS") * 1024;
}

void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

qint64 peakBytes()
{
    return statusFieldKilobytes("VmHWM") * 1024;
}

} // namespace ProcessMemory
