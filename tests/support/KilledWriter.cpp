#include "support/KilledWriter.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>

int KilledWriter::runAndKill(const QString& childClass, const QProcessEnvironment& environment, int writes)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {childClass, QStringLiteral("-silent")});
    if (!child.waitForStarted())
        return 0;
    int reported = 0;
    while (reported < writes && child.waitForReadyRead(20000))
        reported += int(child.readAllStandardOutput().count("written"));
    child.kill();
    child.waitForFinished();
    return reported;
}

void KilledWriter::reportWrite()
{
    std::printf("written\n");
    std::fflush(stdout);
}
