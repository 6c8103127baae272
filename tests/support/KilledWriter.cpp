#include "support/KilledWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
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
    // a pause, so the kill lands while it is there. Where the system gives the temporary no
    // name until its rename (O_TMPFILE), the child's open file in the folder shows the write.
    QElapsedTimer watching;
    watching.start();
    const QDir dir(folder);
    const QDir childFiles(QStringLiteral("/proc/%1/fd").arg(child.processId()));
    const QString folderPrefix = QDir(folder).canonicalPath() + '/';
    const auto writing = [&] {
        if (!dir.entryList(temporaryNames, QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            return true;
        for (const QFileInfo& descriptor : childFiles.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = descriptor.symLinkTarget();
            if (target.startsWith(folderPrefix) && !target.endsWith(QLatin1String(".lock")))
                return true;
        }
        return false;
    };
    while (outcome.writesReported > 0 && !watching.hasExpired(20000)) {
        if (writing()) {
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
