#pragma once

#include <QString>

// The start-up log "startup_log.txt" in the client's log folder (set once at start), one line per entry,
// "[<local time, ISO-8601 with milliseconds, microseconds when not zero>] <message>\n".
class StartupLog
{
public:
    // Queues the line through LogWriter; returns at once, before the line is on disk.
    static void write(const QString& message);
    // Writes the line synchronously outside the queue (for the crash handler, when the event
    // loop may never run again); a failure is reported on the console only.
    static void writeCrashSync(const QString& message);

    // The folder the log goes to from now on; the client sets its log folder before its first
    // line. Until then (library code run on its own, as in tests) the process's working folder.
    static void setFolder(const QString& folder);

    // The line for the current local time (Clock::current()).
    static QString _format(const QString& message);
    // "startup_log.txt" in the folder set, else relative to the working folder.
    static QString _file();
};
