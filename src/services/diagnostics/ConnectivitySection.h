#pragma once

#include "services/diagnostics/DiagnosticSources.h"

#include <QCoroTask>
#include <QStringList>

// Reachability and response times of public sites outside and inside China, then the
// throughput probe.
class ConnectivitySection
{
public:
    static QCoro::Task<QStringList> lines(const DiagnosticSources& sources);

private:
    static QCoro::Task<QStringList> siteLines(QString url, DiagnosticSources::Timings timings, bool connected);
    static QCoro::Task<QStringList> batchLines(QStringList urls, DiagnosticSources::Timings timings, bool connected);
};
