#include <QFile>

void log(const QString&);

// Allowed: the user chose the place in a save dialog.
void saveReport(const QString& report, const QString& chosen)
{
    log("Copy to the chosen folder: " + chosen);
    QFile::copy(report, chosen);
}
