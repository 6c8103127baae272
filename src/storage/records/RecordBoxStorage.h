#pragma once

#include "storage/records/RecordBoxFile.h"
#include "storage/records/RecordBoxLock.h"

#include <QString>
#include <memory>

// The untyped side of one open box: its data file, its lock and the stored bytes of every
// record. Every change rewrites the data file atomically. Owned by the store and its boxes.
class RecordBoxStorage
{
public:
    RecordBoxStorage(QString name, QString dataPath, std::unique_ptr<RecordBoxLock> lock, StoredRecords records);
    ~RecordBoxStorage();

    const QString& name() const { return _name; }
    const QString& dataPath() const { return _dataPath; }
    const StoredRecords& records() const { return _records; }
    bool isOpen() const { return _lock != nullptr; }

    // Each change is kept in memory and written at once; false when the file could not be
    // written (or the box is closed), the change then stays in memory for this run.
    bool put(const RecordKey& key, StoredRecord record);
    bool replace(StoredRecords records);
    bool remove(const RecordKey& key);

    bool save();
    // Releases the lock (its file removed); the box can no longer be changed.
    void close();

private:
    QString _name;
    QString _dataPath;
    std::unique_ptr<RecordBoxLock> _lock;
    StoredRecords _records;
};
