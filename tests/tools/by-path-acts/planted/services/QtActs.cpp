#include "services/QtActs.h"

#include <QDir>
#include <QFile>
#include <QLockFile> // planted
#include <QSaveFile> // planted

void QtActs::removeByName(const QString& path, const QString& other)
{
    QFile::remove(path); // planted
    if (!QFile::rename(path, other)) // planted
        QFile::copy(path, other); // planted
    QFile :: link(path, other); // planted
    QFile report(path);
    report.remove(); // planted
    report.rename(other); // planted
    report.copy(other); // planted
    report.link(other); // planted
}

void QtActs::writeByName(const QString& path)
{
    QFile report(path);
    if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate)) // planted
        return;
    report.open(QIODevice::Append); // planted
    report.open(QIODevice::ReadOnly |
                QIODevice::ReadWrite); // planted
    auto log = std::make_unique<QFile>(path);
    log->open(QFile::WriteOnly); // planted
    QFile(path).open(QIODeviceBase::ReadWrite); // planted
    QSaveFile save(path); // planted
    QLockFile lock(path + ".lock"); // planted
    QTemporaryFile scratch; // planted
    QProcess tool;
    tool.setStandardOutputFile(path); // planted
}

void QtActs::foldersByName(const QString& folder)
{
    QDir().mkpath(folder); // planted
    QDir(folder).removeRecursively(); // planted
    QDir::temp().mkdir(QStringLiteral("quorvia")); // planted
    QDir dir(folder);
    dir.rmdir(QStringLiteral("old")); // planted
    dir.mkdir(QStringLiteral("new")); // planted
    dir.remove(QStringLiteral("stale.txt")); // planted
    dir.rename(QStringLiteral("a"), QStringLiteral("b")); // planted
}
