#pragma once

#include <QString>
#include <QStringList>

// Looks at the files of the machine by their Windows paths (the installed programs that split
// tunnelling excludes): the real file system on Windows, the simulated machine's files in tests.
class FileLookup
{
public:
    virtual ~FileLookup() = default;

    virtual bool isFile(const QString& path) const = 0;
    // The full paths of the folder's direct subfolders; empty when it has none or is missing.
    virtual QStringList subfolders(const QString& folder) const = 0;
};
