#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content all at once (a temporary file beside it, flushed to
// disk, then renamed over the old one), so a crash or a failed write leaves either the old or
// the new content and never a torn file. The parent folder is created when missing.
//
// Every file written here is readable and writable by its owner only (0600 where the system
// has such modes), whatever the process's umask or the mode of the file it replaces: these
// files hold sessions, cached servers and preferences.
// A file or folder that is a symbolic link or junction is never written through: the folder is
// held from the user's profile folder down (SafeFolder) and a link on the way refused.
class AtomicFile
{
public:
    // False when the new content could not be written; the old file is then unchanged.
    static bool write(const QString& path, const QByteArray& content, QString* error = nullptr);

    // Removes the temporary files ("<name>.XXXXXX" beside the path) that writes killed before
    // their rename left behind. Only for a file that no other writer is writing at the time.
    static void removeLeftovers(const QString& path);
};
