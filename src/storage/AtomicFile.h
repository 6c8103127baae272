#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content all at once (QSaveFile: a temporary file beside it, flushed to
// disk, then renamed over the old one), so a crash or a failed write leaves either the old or
// the new content and never a torn file. The parent folder is created when missing.
class AtomicFile
{
public:
    // False when the new content could not be written; the old file is then unchanged.
    static bool write(const QString& path, const QByteArray& content, QString* error = nullptr);
};
