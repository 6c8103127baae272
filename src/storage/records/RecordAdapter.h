#pragma once

#include "storage/records/RecordReader.h"
#include "storage/records/RecordWriter.h"

#include <QHashFunctions>
#include <typeindex>
#include <typeinfo>

// Turns one record type into bytes and back. Each adapter carries the type id under which
// the store records every value it wrote; the store picks the adapter by that id on reading.
// Two adapters are equal when they are of the same class with the same type id; the hash of
// an adapter is the hash of its type id.
class RecordAdapterBase
{
public:
    explicit RecordAdapterBase(int typeId) : _typeId(typeId) {}
    virtual ~RecordAdapterBase() = default;

    int typeId() const { return _typeId; }
    virtual std::type_index recordType() const = 0;

    friend bool operator==(const RecordAdapterBase& a, const RecordAdapterBase& b)
    {
        return typeid(a) == typeid(b) && a._typeId == b._typeId;
    }

private:
    int _typeId;
};

inline size_t qHash(const RecordAdapterBase& adapter, size_t seed = 0)
{
    return ::qHash(adapter.typeId(), seed);
}

// The adapter of record type T. A sketch of one:
//
//   class ServerAdapter final : public RecordAdapter<Server> {
//   public:
//       ServerAdapter() : RecordAdapter(1) {}
//       void write(RecordWriter& writer, const Server& server) const override {
//           writer.writeByte(47);
//           writer.writeField(0, server.id);
//           writer.writeField(14, server.flagUrl); // an empty optional is written as no value
//           ...
//       }
//       Server read(RecordReader& reader) const override {
//           const RecordFields fields = RecordFields::read(reader);
//           ...
//       }
//   };
//
// read() raises RecordFormatError (or any std::exception) when the bytes are no such record;
// the store then reports the box as unreadable. write() may raise too: the value is then not
// stored.
template <typename T>
class RecordAdapter : public RecordAdapterBase
{
public:
    using Record = T;
    using RecordAdapterBase::RecordAdapterBase;

    virtual void write(RecordWriter& writer, const T& record) const = 0;
    virtual T read(RecordReader& reader) const = 0;

    std::type_index recordType() const override { return typeid(T); }
};
