#pragma once

#include <QString>
#include <memory>

// A verified file kept open from its check until its start, so that what was checked is what
// runs. On Windows the handle lets others read the file but neither write, delete nor rename
// it while the hold lives; elsewhere it is a read-only descriptor that locks nothing, which
// keeps the seam and the reading through it.
class FileHold
{
public:
    // Opens path itself for reading. Nothing (with error) when path is a link, a hard link
    // (more than one name), a folder or cannot be opened.
    static std::unique_ptr<FileHold> open(const QString& path, QString* error = nullptr);

    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Reads on from the current position; 0 at the end, -1 on an error.
    qint64 read(char* data, qint64 maxSize);
    bool rewind();

    // True while path still names the held file itself: nothing was moved or linked into its
    // place since it was opened (on Windows the hold refuses both; elsewhere it is checked).
    bool isStillAtPath() const;

    const QString& path() const { return _path; }

private:
    struct Handle;
    FileHold(QString path, std::unique_ptr<Handle> handle);

    QString _path;
    std::unique_ptr<Handle> _handle;
};
