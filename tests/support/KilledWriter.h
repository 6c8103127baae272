#pragma once

#include <QProcessEnvironment>
#include <QString>

// Runs a child test class of this very binary that rewrites a file in a loop and prints one
// "written" line after each write, and kills it (SIGKILL, as a crash or a power cut would)
// right after its given number of writes: most likely in the middle of the next one.
class KilledWriter
{
public:
    // The number of writes the child reported before it was killed (below `writes` when it
    // stopped reporting within 20 s).
    static int runAndKill(const QString& childClass, const QProcessEnvironment& environment, int writes);

    // For the child: tells the parent that one more write is complete.
    static void reportWrite();
};
