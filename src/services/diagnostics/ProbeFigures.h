#pragma once

#include <QString>
#include <QStringList>

// The arithmetic of the connectivity probes, kept apart so it can be checked with exact
// figures.
namespace ProbeFigures {

inline constexpr qint64 downloadBytes = 2 * 1024 * 1024;

// "Excellent" below 500 ms, "Good" below 1000, "Fair" below 2000, else "Poor".
QString responseGrade(qint64 milliseconds);

// The download line ("  Downloaded 2.00 MB in 4.0 s = 4.19 Mbps", marked when fewer than
// downloadBytes arrived) and, over the tunnel, the verdict line. 0 ms counts as 1 ms.
QStringList downloadLines(qint64 bytes, qint64 milliseconds, bool viaTunnel);

} // namespace ProbeFigures
