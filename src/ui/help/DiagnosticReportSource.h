#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// What the help tab needs of the diagnostic report: build one for an e-mail address (the
// report file, or none when it could not be written) and delete it after its upload.
// `LogCollector` implements it; tests script it.
class DiagnosticReportSource
{
public:
    virtual ~DiagnosticReportSource() = default;

    virtual QCoro::Task<std::optional<QString>> collectLogs(QString email) = 0;
    virtual QCoro::Task<> deleteLogFile(QString path) = 0;
};
