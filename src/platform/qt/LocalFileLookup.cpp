/*
 * Answers questions about files from the local disk with QFileInfo and QDir. Paths may come in
 * with native or forward slashes, and subfolder paths go out with native separators, sorted by
 * name.
 */
#include "platform/qt/LocalFileLookup.h"

#include <QDir>
#include <QFileInfo>

bool LocalFileLookup::isFile(const QString& path) const
{
    return QFileInfo(QDir::fromNativeSeparators(path)).isFile();
}

QStringList LocalFileLookup::subfolders(const QString& folder) const
{
    const QDir dir(QDir::fromNativeSeparators(folder));
    QStringList found;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        found << QDir::toNativeSeparators(entry.filePath());
    return found;
}
