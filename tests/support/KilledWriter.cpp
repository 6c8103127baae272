#include "support/KilledWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

KilledWriter::Outcome KilledWriter::runAndKill(const QString& childClass, const QProcessEnvironment& environment,
                                               const QString& folder, const QStringList& temporaryNames)
{
    Outcome outcome;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {childClass, QStringLiteral("-silent")});
    if (!child.waitForStarted())
        return outcome;
    while (outcome.writesReported == 0 && child.waitForReadyRead(20000))
        outcome.writesReported += int(child.readAllStandardOutput().count("written"));
    // A write's temporary lives only for the write itself, a few milliseconds: watched without
    // a pause, so the kill lands while it is there.
    QElapsedTimer watching;
    watching.start();
    const QDir dir(folder);
    while (outcome.writesReported > 0 && !watching.hasExpired(20000)) {
        if (!dir.entryList(temporaryNames, QDir::Files | QDir::Hidden | QDir::System).isEmpty()) {
            outcome.killedMidWrite = true;
            break;
        }
    }
    child.kill();
    child.waitForFinished();
    return outcome;
}

void KilledWriter::reportWrite()
{
    std::printf("written\n");
    std::fflush(stdout);
}
