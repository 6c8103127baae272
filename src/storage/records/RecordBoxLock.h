#pragma once

#include <QString>
#include <memory>

class SafeFile;
class SafeFolder;

// The lock file "<box>.lock" that keeps a second process out of an open box. The store's folder
// is the user's and the client runs elevated, so the lock is taken as the instance lock is:
// the folder held from the profile folder down, the lock file opened and judged on its handle
// (a plain file of one name), locked on that handle without waiting, and removed on release
// while still locked (SafeFolder::removeOpenFile: on Windows through that very handle). The
// system lets the lock go when its process ends, so only a lock whose process has ended is
// stale, and such a file is simply taken again.
class RecordBoxLock
{
public:
    enum class Outcome { acquired, locked, failed };

    struct Attempt
    {
        std::unique_ptr<RecordBoxLock> lock; // set when acquired
        Outcome outcome = Outcome::failed;
        QString error;
        QString movedAside; // what stood at the lock's name and was moved aside first
    };

    // folder: the store's folder, made when missing; name: the lock file's name in it.
    static Attempt acquire(const QString& folder, const QString& name, qint64 processId);

    ~RecordBoxLock();
    RecordBoxLock(const RecordBoxLock&) = delete;
    RecordBoxLock& operator=(const RecordBoxLock&) = delete;

    // The held store folder, for the acts on the box's files while the lock is held.
    const SafeFolder& folder() const { return *_folder; }
    // Removes the lock file through the held folder and lets the lock go.
    void release();

private:
    RecordBoxLock(std::unique_ptr<SafeFolder> folder, std::unique_ptr<SafeFile> file);

    std::unique_ptr<SafeFolder> _folder;
    std::unique_ptr<SafeFile> _file;
};
