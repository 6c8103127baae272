/*
 * Forwards both report operations to the static functions of LogCollector, moving each string
 * argument on and awaiting the result.
 */
#include "ui/help/LogCollectorReportSource.h"

#include "services/diagnostics/LogCollector.h"

QCoro::Task<std::optional<QString>> LogCollectorReportSource::collectLogs(QString email)
{
    co_return co_await LogCollector::collectLogs(std::move(email));
}

QCoro::Task<> LogCollectorReportSource::deleteLogFile(QString path)
{
    co_await LogCollector::deleteLogFile(std::move(path));
}
