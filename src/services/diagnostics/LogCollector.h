#pragma once

#include "services/diagnostics/DiagnosticSources.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <optional>

// Writes the diagnostic report for support into the temporary folder: the computer, its
// adapters, the tunnel, the public address from both sides of the border, the reachability
// and speed of public sites, and the tails of the application's logs. Each section is
// guarded, so one that fails costs only its own lines.
class LogCollector
{
public:
    // The report file's path; none when it could not be written.
    static QCoro::Task<std::optional<QString>> collectLogs(QString email);
    static QCoro::Task<std::optional<QString>> collectLogs(QString email, DiagnosticSources sources);
    // Deletes the report if it still exists; failures are logged, never raised.
    static QCoro::Task<void> deleteLogFile(QString path);

    // What the report reads; by default the process-wide tunnel service and engine, the
    // platform's interface list, the public endpoints and the stored routing mode.
    static void setSources(DiagnosticSources sources);
    static DiagnosticSources sources();

    // "log_win_<date>_<time>_<e-mail>_<version>.txt". The e-mail keeps its shape but loses
    // every character a Windows file name cannot hold, so the file stays in the folder given.
    static QString reportFileName(const QString& email, const QString& version, const QDateTime& at);

private:
    static QCoro::Task<QString> reportText(QString email, QString version, QDateTime at, DiagnosticSources sources);
};
