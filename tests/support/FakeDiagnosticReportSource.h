#pragma once

#include "ui/help/DiagnosticReportSource.h"

#include <QFile>
#include <QStringList>

// Writes a small report file into a folder of the test's for each collect, or none when told
// to fail; deletes it when asked.
class FakeDiagnosticReportSource final : public DiagnosticReportSource
{
public:
    explicit FakeDiagnosticReportSource(QString folder) : _folder(std::move(folder)) {}

    bool produceReport = true;
    QStringList collectedFor;
    QStringList deleted;

    QCoro::Task<std::optional<QString>> collectLogs(QString email) override
    {
        collectedFor.append(email);
        if (!produceReport)
            co_return std::nullopt;
        const QString path = _folder + "/log_win_" + QString::number(collectedFor.size()) + ".txt";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            co_return std::nullopt;
        file.write("report for " + email.toUtf8() + "\n");
        co_return path;
    }
    QCoro::Task<> deleteLogFile(QString path) override
    {
        deleted.append(path);
        QFile::remove(path);
        co_return;
    }

private:
    QString _folder;
};
