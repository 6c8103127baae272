#pragma once

#include "base/SafeFolder.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

// File operations for the elevated client in folders the user can write (the engine folder,
// the scripts folder), one path at a time: each holds the path's folder from the user's
// profile folder down (SafeFolder, which judges every level from its handle) and acts on the
// name inside it without following a link there. A symbolic link, a junction or any other
// reparse point counts as a link; a link on the way to the folder is refused.
class SafeFileSystem
{
public:
    using Kind = SafeFolder::Kind;

    struct Entry
    {
        Kind kind = Kind::missing;
        qint64 size = 0;
        qint64 linkCount = 1; // names of the same file; above 1 for a hard link
        QString error;        // why the path could not be looked at (kind is other then)
    };

    // What stands at path, without following a final link.
    static Entry inspect(const QString& path);
    // The size of the plain file at path; nothing when none stands there (a link is none).
    static std::optional<qint64> fileSize(const QString& path);

    // Removes the link at path itself, never what it points to.
    static bool removeLink(const QString& path, QString* error = nullptr);
    // Removes the name of a plain file (one name of a hard-linked file leaves the others).
    static bool removeFile(const QString& path, QString* error = nullptr);

    // Creates exactly one folder; fails when anything already stands at path.
    static bool createFolder(const QString& path, QString* error = nullptr);

    // Creates a new file at path (failing when anything stands there, a link included),
    // writes bytes, gives it permissions and flushes it to disk.
    static bool writeNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                             QString* error = nullptr);

    // Puts the file from over to in one step: what stood at to, a link included, is replaced
    // and not followed. Fails where the system refuses to replace to (on Windows, a running
    // program's file).
    static bool replace(const QString& from, const QString& to, QString* error = nullptr);

    // Empties the plain file at path in place. Refuses a link, a hard-linked file (emptying it
    // would empty the file of its other names) and anything else that is not a plain file,
    // judged on what was opened, so nothing is swapped in between.
    static bool truncate(const QString& path, QString* error = nullptr);
};
