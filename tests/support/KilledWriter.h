#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a child test class of this very binary that rewrites a file in a loop and prints one
// "written" line after each write, and kills it (SIGKILL, as a crash or a power cut would) in
// the middle of a write: once a temporary file of the write shows in the folder.
class KilledWriter
{
public:
    struct Outcome
    {
        int writesReported = 0;
        bool killedMidWrite = false; // a temporary was there when the kill was sent
    };

    // The child is killed after at least one whole write, when a file matching one of
    // temporaryNames appears in folder, or after 20 s.
    static Outcome runAndKill(const QString& childClass, const QProcessEnvironment& environment, const QString& folder,
                              const QStringList& temporaryNames);

    // For the child: tells the parent that one more write is complete.
    static void reportWrite();
};
