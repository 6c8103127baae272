/*
 * Applies a change to the records in memory, then has save() encode the whole set and write it.
 * The lock pointer doubles as the open flag, so once close() resets it, save() fails before
 * touching the file.
 */
#include "storage/records/RecordBoxStorage.h"

#include "base/Console.h"
#include "storage/AtomicFile.h"

RecordBoxStorage::RecordBoxStorage(QString name, QString dataPath, std::unique_ptr<RecordBoxLock> lock,
                                   StoredRecords records)
    : _name(std::move(name)), _dataPath(std::move(dataPath)), _lock(std::move(lock)), _records(std::move(records))
{
}

RecordBoxStorage::~RecordBoxStorage()
{
    close();
}

bool RecordBoxStorage::put(const RecordKey& key, StoredRecord record)
{
    _records[key] = std::move(record);
    return save();
}

bool RecordBoxStorage::replace(StoredRecords records)
{
    _records = std::move(records);
    return save();
}

bool RecordBoxStorage::remove(const RecordKey& key)
{
    // An absent key counts as removed: true without a write, even when the box is closed.
    if (_records.erase(key) == 0)
        return true;
    return save();
}

bool RecordBoxStorage::save()
{
    if (!isOpen())
        return false;
    QString error;
    if (AtomicFile::write(_dataPath, RecordBoxFile::encode(_records), &error))
        return true;
    Console::log("RecordStore", "Cannot write box " + _name + ": " + error);
    return false;
}

void RecordBoxStorage::close()
{
    if (_lock)
        _lock->release();
    _lock.reset();
}
