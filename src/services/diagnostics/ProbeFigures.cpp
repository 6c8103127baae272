/*
 * Grades response times and converts a download's size and duration into printable figures, with
 * no state and no input beyond the arguments.
 */
#include "services/diagnostics/ProbeFigures.h"

namespace ProbeFigures {

QString responseGrade(qint64 milliseconds)
{
    // The limits are exclusive: 499 ms is Excellent, 500 ms is Good.
    if (milliseconds < 500)
        return QStringLiteral("Excellent");
    if (milliseconds < 1000)
        return QStringLiteral("Good");
    if (milliseconds < 2000)
        return QStringLiteral("Fair");
    return QStringLiteral("Poor");
}

QStringList downloadLines(qint64 bytes, qint64 milliseconds, bool viaTunnel)
{
    // Avoids a division by zero below and also covers a negative duration.
    const qint64 ms = milliseconds <= 0 ? 1 : milliseconds;
    const double megabytes = double(bytes) / 1048576.0;
    const double seconds = double(ms) / 1000.0;
    // Megabits are decimal while the megabytes above are binary: 2097152 bytes in 4000 ms are
    // 16777216 bits in 4 s, or 4.19 Mbps, shown beside 2.00 MB.
    const double mbps = double(bytes) * 8.0 / seconds / 1000000.0;
    QString line = "  Downloaded " + QString::number(megabytes, 'f', 2) + " MB in " + QString::number(seconds, 'f', 1)
                   + " s = " + QString::number(mbps, 'f', 2) + " Mbps";
    if (bytes < downloadBytes)
        line += " (truncated by timeout)";
    QStringList lines{line};
    if (viaTunnel) {
        // Judged on the unrounded rate: exactly 0.5 is SLOW and exactly 3.0 is HEALTHY.
        if (mbps < 0.5)
            lines << "  VERDICT: SEVERELY DEGRADED — investigate tunnel/server";
        else if (mbps < 3.0)
            lines << "  VERDICT: SLOW";
        else
            lines << "  VERDICT: HEALTHY";
    }
    return lines;
}

} // namespace ProbeFigures
