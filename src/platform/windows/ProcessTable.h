#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;

// The Windows process table: who listens on a port (netstat), a process's image name
// (tasklist), its executable's path (PowerShell over CIM) and ending a process (taskkill).
// Only process ids and the fixed image names of the client's own programs become arguments.
class ProcessTable
{
public:
    struct ProcessPath
    {
        qint64 pid = 0;
        QString path; // empty when Windows does not say (a protected process)
    };

    explicit ProcessTable(std::shared_ptr<CommandRunner> runner);

    // netstat -ano: the ids of the processes listening on the port; empty on any failure.
    QCoro::Task<QSet<qint64>> listeningPids(int port, Millis timeout) const;
    // tasklist /FI "PID eq <pid>" /FO CSV /NH: the image name, or nothing.
    QCoro::Task<std::optional<QString>> imageName(qint64 pid, Millis timeout) const;
    // Every running process of the images (e.g. "xray.exe") with its executable's path; nothing
    // when the listing failed. Image names other than plain file names run nothing.
    QCoro::Task<std::optional<QList<ProcessPath>>> executablePaths(QStringList images, Millis timeout) const;
    // taskkill /PID <pid> [/T] /F: the process (with tree, also its children), forced.
    QCoro::Task<CommandResult> kill(qint64 pid, bool tree, Millis timeout) const;

    // Lines (split at LF with an optional CR, trimmed) that name ":<port>" with no digit
    // after it; a TCP line must be LISTENING; the trailing number above 0 is the id.
    static QSet<qint64> listeningPidsIn(const QString& netstatOutput, int port);
    // The first non-empty line: none or "no tasks are running" gives nothing; a CSV line its
    // first field; any other line its first word (so another language names no image).
    static std::optional<QString> imageNameIn(const QString& tasklistOutput);
    // "<pid>|<path>" lines.
    static QList<ProcessPath> processPathsIn(const QString& output);
    // The PowerShell command that lists the images' paths.
    static QString executablePathScript(const QStringList& images);

private:
    std::shared_ptr<CommandRunner> _runner;
};
