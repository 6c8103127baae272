/*
 * Turns a command's result into log text, in two steps: errorOf answers when the command was cut
 * short or never started, and describe words the output of one that ran and failed.
 */
#include "services/engine/network/CommandFailureText.h"

#include <QStringList>

QString CommandFailureText::describe(const CommandResult& result)
{
    QStringList parts{QStringLiteral("exit=") + QString::number(result.exitCode)};
    const QString out = result.stdOutText().trimmed();
    const QString err = result.stdErrText().trimmed();
    if (!out.isEmpty())
        parts << QStringLiteral("stdout=\"") + out + QLatin1Char('"');
    if (!err.isEmpty())
        parts << QStringLiteral("stderr=\"") + err + QLatin1Char('"');
    if (out.isEmpty() && err.isEmpty())
        parts << QStringLiteral("(no output)");
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> CommandFailureText::errorOf(const CommandResult& result, const QString& timeoutText)
{
    // The order decides when several flags are set: a time-out is named before a cancel, and a
    // cancel before a failed start.
    if (result.timedOut)
        return timeoutText;
    if (result.cancelled)
        return QStringLiteral("cancelled");
    if (result.failedToStart) {
        const QString why = result.stdErrText().trimmed();
        return why.isEmpty() ? QStringLiteral("could not start") : why;
    }
    return std::nullopt;
}
