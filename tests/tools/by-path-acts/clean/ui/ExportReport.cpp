#include "ui/ExportReport.h"

void ExportReport::save(const QString& report, const QString& chosen)
{
    log("Copy to the chosen folder: " + chosen);
    QFile::copy(report, chosen);
}
