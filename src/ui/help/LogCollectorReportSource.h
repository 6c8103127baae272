#pragma once

#include "ui/help/DiagnosticReportSource.h"

// The help tab's report source: the diagnostic report that `LogCollector` writes.
class LogCollectorReportSource final : public DiagnosticReportSource
{
public:
    QCoro::Task<std::optional<QString>> collectLogs(QString email) override;
    QCoro::Task<> deleteLogFile(QString path) override;
};
