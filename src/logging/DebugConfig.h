#pragma once

#include <QString>
#include <functional>

// The levels of DebugConfig::log; the text form is "LogLevel.info" / "LogLevel.error".
enum class LogLevel { info, error };

QString toString(LogLevel level);

// A developer log call: only error-level entries are emitted, to the developer log channel
// (the debugger output on Windows, Qt's critical message channel elsewhere), never to the
// console or a file.
class DebugConfig
{
public:
    // Receives "[<local time>] ❌ [<tag>] <message>" with severity 1000 and the tag as source.
    using Channel = std::function<void(const QString& line, int severity, const QString& source)>;

    static void log(const QString& message, const QString& tag, LogLevel level = LogLevel::info);

    // Replaces the developer log channel (tests); an empty function restores the default.
    static void setChannel(Channel channel);
};
