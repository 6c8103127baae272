#pragma once

#include <QString>
#include <functional>

// The console channel: every "[Class] message" line of the client goes through here, so a
// test can capture what would be printed (and prove that no secret is among it).
class Console
{
public:
    using Sink = std::function<void(const QString& line)>;

    // Writes "[tag] message".
    static void log(const QString& tag, const QString& message);
    // Writes the line as it stands.
    static void print(const QString& line);

    // Adds a listener that sees every line; returns an id for removeSink.
    static int addSink(Sink sink);
    static void removeSink(int id);
    // Keeps lines off stderr (tests switch it off to keep output short).
    static void setEcho(bool echo);
};
