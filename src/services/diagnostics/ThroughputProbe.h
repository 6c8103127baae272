#pragma once

#include "services/diagnostics/DiagnosticSources.h"

#include <QCoroTask>
#include <QStringList>

// Downloads a fixed amount from the speed-test service and reports the rate; every failure
// becomes a report line.
class ThroughputProbe
{
public:
    // The header line and the probe's result lines.
    static QCoro::Task<QStringList> run(const DiagnosticSources& sources);

private:
    static QCoro::Task<QStringList> measure(QString url, DiagnosticSources::Timings timings, bool viaTunnel);
};
