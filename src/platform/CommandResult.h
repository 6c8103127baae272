#pragma once

#include <QByteArray>
#include <QString>

// The outcome of one outside command. A command that timed out or could not start has exit
// code 1 and empty output (the runner may put its own error text into stdErr).
struct CommandResult
{
    int exitCode = 1;
    QByteArray stdOut;
    QByteArray stdErr;
    bool timedOut = false;
    bool failedToStart = false;
    bool cancelled = false; // ended early through its CommandCancellation

    bool succeeded() const { return exitCode == 0; }
    // Output decoded as the console writes it (see ConsoleDecoder).
    QString stdOutText() const;
    QString stdErrText() const;

    static CommandResult failure(const QString& errorText = QString());
};
