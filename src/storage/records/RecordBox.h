#pragma once

#include "storage/records/RecordAdapter.h"
#include "storage/records/RecordBoxStorage.h"
#include "storage/records/RecordKey.h"

#include <QList>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// An open box of records of type T, got from RecordStore::openBox. Reads come from memory;
// every change is written to the box's data file at once and atomically. A change answers
// false when it was not stored on disk (the adapter refused the record, the file could not be
// written, or the box is closed); a refused record changes nothing, a failed write keeps the
// change in memory for this run.
template <typename T>
class RecordBox
{
public:
    RecordBox(std::shared_ptr<RecordBoxStorage> storage, std::shared_ptr<const RecordAdapter<T>> adapter,
              std::map<RecordKey, T> values)
        : _storage(std::move(storage)), _adapter(std::move(adapter)), _values(std::move(values))
    {
    }

    const QString& name() const { return _storage->name(); }
    bool isOpen() const { return _storage->isOpen(); }

    int size() const { return int(_values.size()); }
    bool isEmpty() const { return _values.empty(); }
    bool containsKey(const RecordKey& key) const { return _values.count(key) > 0; }

    std::optional<T> get(const RecordKey& key) const
    {
        const auto it = _values.find(key);
        if (it == _values.end())
            return std::nullopt;
        return it->second;
    }

    // In key order: integer keys ascending, then text keys.
    QList<RecordKey> keys() const
    {
        QList<RecordKey> result;
        for (const auto& entry : _values)
            result.append(entry.first);
        return result;
    }
    std::vector<T> values() const
    {
        std::vector<T> result;
        result.reserve(_values.size());
        for (const auto& entry : _values)
            result.push_back(entry.second);
        return result;
    }

    bool put(const RecordKey& key, const T& value)
    {
        std::optional<StoredRecord> stored = encode(value);
        if (!stored || !isOpen())
            return false;
        _values.insert_or_assign(key, value);
        return _storage->put(key, std::move(*stored));
    }

    // Replaces the whole content with list under the keys 0, 1, 2, ... in one write.
    bool replaceAll(const std::vector<T>& list)
    {
        StoredRecords stored;
        std::map<RecordKey, T> values;
        for (size_t i = 0; i < list.size(); ++i) {
            std::optional<StoredRecord> record = encode(list[i]);
            if (!record)
                return false;
            stored.emplace(RecordKey(qint64(i)), std::move(*record));
            values.emplace(RecordKey(qint64(i)), list[i]);
        }
        if (!isOpen())
            return false;
        _values = std::move(values);
        return _storage->replace(std::move(stored));
    }

    bool remove(const RecordKey& key)
    {
        if (!isOpen())
            return false;
        _values.erase(key);
        return _storage->remove(key);
    }

    bool clear()
    {
        if (!isOpen())
            return false;
        _values.clear();
        return _storage->replace({});
    }

private:
    std::optional<StoredRecord> encode(const T& value) const
    {
        try {
            RecordWriter writer;
            _adapter->write(writer, value);
            return StoredRecord{quint32(_adapter->typeId()), writer.bytes()};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::shared_ptr<RecordBoxStorage> _storage;
    std::shared_ptr<const RecordAdapter<T>> _adapter;
    std::map<RecordKey, T> _values;
};
