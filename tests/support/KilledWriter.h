#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a child test class of this very binary that rewrites a file in a loop and prints one
// "written" line after each write, and kills it (SIGKILL, as a crash or a power cut would) in
// the middle of a write: once a temporary file of the write shows in the folder, or the child
// holds a file of the folder open.
class KilledWriter
{
public:
    struct Outcome
    {
        int writesReported = 0;
        bool killedMidWrite = false; // a write was under way when the kill was sent
    };

    // The child is killed after at least one whole write, as soon as it writes into folder
    // again (a file matching one of temporaryNames, or a file there open), or after 20 s.
    static Outcome runAndKill(const QString& childClass, const QProcessEnvironment& environment, const QString& folder,
                              const QStringList& temporaryNames);

    // For the child: tells the parent that one more write is complete.
    static void reportWrite();
};
