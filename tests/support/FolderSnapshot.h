#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// What lies below a folder, to compare before and after: where a test stands for another
// program's files, what the client must never delete, empty or add to.
class FolderSnapshot
{
public:
    // Every file below folder with its bytes, and every folder below it as "<folder>"; hidden
    // and system entries included.
    static QMap<QString, QByteArray> contentsBelow(const QString& folder);
};
