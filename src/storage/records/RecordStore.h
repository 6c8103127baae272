#pragma once

#include "storage/records/RecordAdapter.h"
#include "storage/records/RecordBox.h"
#include "storage/records/RecordFormatError.h"
#include "storage/records/RecordStoreError.h"

#include <QString>
#include <map>
#include <memory>
#include <typeindex>

// The result of opening a box: the box, or why it could not be opened.
template <typename T>
struct BoxOpening
{
    std::shared_ptr<RecordBox<T>> box;
    RecordStoreError error;

    bool ok() const { return box != nullptr; }
};

// Boxes of typed records in one folder: per box a data file "<box>.box" (see RecordBoxFile)
// beside a lock file "<box>.lock" that keeps a second process out while the box is open.
// Each record type is read and written by an adapter registered under its type id; every
// stored record carries that id. A box whose file is torn or corrupt, or holds a record its
// adapter cannot read, is reported unreadable and never partly read: the caller may delete it
// (deleteBoxFromDisk) and open it again empty.
//
//   RecordStore& store = RecordStore::instance();
//   store.registerAdapter<User>(std::make_shared<UserAdapter>());              // type id 0
//   store.registerAdapter<Server>(std::make_shared<ServerAdapter>(protector)); // type id 1
//   BoxOpening<Server> opening = store.openBox<Server>("servers");
//   if (!opening.ok()) { store.deleteBoxFromDisk("servers"); opening = store.openBox<Server>("servers"); }
//   opening.box->replaceAll(servers);
class RecordStore
{
public:
    // The store in the installed platform's application-support folder.
    static RecordStore& instance();
    // The folder instance() opens on instead (start-up's store folder); false when the
    // instance already exists in another folder.
    static bool useFolder(const QString& folder);

    explicit RecordStore(QString folder);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    const QString& folder() const { return _folder; }
    QString dataFilePath(const QString& box) const { return _folder + '/' + box + ".box"; }
    QString lockFilePath(const QString& box) const { return _folder + '/' + box + ".lock"; }
    static bool isValidBoxName(const QString& box);

    // False (and nothing registered) when the type id or the record type has an adapter already.
    template <typename T>
    bool registerAdapter(std::shared_ptr<const RecordAdapter<T>> adapter)
    {
        if (!adapter || _adapters.count(adapter->typeId()) || _typeIds.count(typeid(T)))
            return false;
        _typeIds.emplace(typeid(T), adapter->typeId());
        _adapters.emplace(adapter->typeId(), adapter);
        return true;
    }
    bool isAdapterRegistered(int typeId) const { return _adapters.count(typeId) > 0; }

    // Opens the box (created empty when it has no data file yet). Opening a box that is open
    // already gives the same box.
    template <typename T>
    BoxOpening<T> openBox(const QString& name)
    {
        const auto typeId = _typeIds.find(typeid(T));
        if (typeId == _typeIds.end())
            return failure<T>(RecordStoreError::Kind::noAdapter, "no adapter for the records of box " + name);
        auto adapter = std::static_pointer_cast<const RecordAdapter<T>>(_adapters.at(typeId->second));
        if (const auto open = _open.find(name); open != _open.end()) {
            if (open->second.type != typeid(T))
                return failure<T>(RecordStoreError::Kind::wrongType, "box " + name + " is open for another record type");
            return {std::static_pointer_cast<RecordBox<T>>(open->second.box), {}};
        }
        RecordStoreError error;
        std::shared_ptr<RecordBoxStorage> storage = openStorage(name, error);
        if (!storage)
            return {nullptr, error};
        std::map<RecordKey, T> values;
        for (const auto& [key, stored] : storage->records()) {
            if (stored.typeId != quint32(adapter->typeId())) {
                storage->close();
                return failure<T>(RecordStoreError::Kind::unreadable,
                                  QString("box %1 holds a record of type id %2").arg(name).arg(stored.typeId));
            }
            try {
                RecordReader reader(stored.bytes);
                values.insert_or_assign(key, adapter->read(reader));
            } catch (const std::exception& e) {
                storage->close();
                return failure<T>(RecordStoreError::Kind::unreadable,
                                  "record " + key.toString() + " of box " + name + " cannot be read: " + e.what());
            }
        }
        auto box = std::make_shared<RecordBox<T>>(storage, adapter, std::move(values));
        _open.insert_or_assign(name, OpenBox{typeid(T), box, storage});
        return {box, {}};
    }

    bool isBoxOpen(const QString& name) const { return _open.count(name) > 0; }
    // Releases the lock; the box object stays readable but no longer changes.
    void closeBox(const QString& name);
    bool boxExists(const QString& name) const;
    // Closes the box when open and removes its data and lock files; true when they are gone.
    bool deleteBoxFromDisk(const QString& name);

private:
    struct OpenBox
    {
        std::type_index type;
        std::shared_ptr<void> box;
        std::shared_ptr<RecordBoxStorage> storage;
    };

    template <typename T>
    static BoxOpening<T> failure(RecordStoreError::Kind kind, const QString& message)
    {
        return {nullptr, RecordStoreError{kind, message}};
    }

    std::shared_ptr<RecordBoxStorage> openStorage(const QString& name, RecordStoreError& error);

    QString _folder;
    std::map<int, std::shared_ptr<const RecordAdapterBase>> _adapters;
    std::map<std::type_index, int> _typeIds;
    std::map<QString, OpenBox> _open;
};
