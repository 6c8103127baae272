#pragma once

#include <QString>
#include <memory>

// The single-instance lock file: opened without being emptied, locked exclusively over its
// whole length without waiting, and only then rewritten with the holder's process id and a line
// feed, so that a second process neither waits nor wipes the id of the first holder. The lock
// lasts as long as the object (the process, in the client). One source per system.
class InstanceLock
{
public:
    enum class Outcome {
        acquired,
        cannotOpen,      // the file could not be opened: the client runs without a lock
        anotherInstance, // locked by another process (or its id could not be written)
    };

    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // error, when given, receives the system's reason for anything but acquired.
    Outcome acquire(const QString& path, qint64 processId, QString* error = nullptr);
    bool isHeld() const;
    void release();

private:
    struct Handle;
    std::unique_ptr<Handle> _handle;
};
