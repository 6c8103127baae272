/*
 * Walks a folder tree into a map from path to bytes, so two snapshots can be compared with ==.
 */
#include "support/FolderSnapshot.h"

#include <QDirIterator>
#include <QFile>

QMap<QString, QByteArray> FolderSnapshot::contentsBelow(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // QFile refuses to open a directory, which is what selects the marker.
        contents.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<folder>"));
    }
    return contents;
}
