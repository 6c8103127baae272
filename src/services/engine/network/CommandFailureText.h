#pragma once

#include "platform/CommandResult.h"

#include <QString>
#include <optional>

// The engine's texts for the outcome of one Windows command in its log lines.
class CommandFailureText
{
public:
    // One line for a command that ran and failed: "exit=<code>", then the trimmed standard
    // output and error in double quotes when not empty, "(no output)" when both are.
    static QString describe(const CommandResult& result);

    // Why the command gave no result of its own: a time-out (timeoutText), a failed start or
    // a cancel. Nothing when it ran to its end, whatever its exit code.
    static std::optional<QString> errorOf(const CommandResult& result,
                                          const QString& timeoutText = QStringLiteral("timed out"));
};
