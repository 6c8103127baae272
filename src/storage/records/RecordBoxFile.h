#pragma once

#include "storage/records/RecordKey.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

// The bytes of one stored record with the type id of the adapter that wrote it.
struct StoredRecord
{
    quint32 typeId = 0;
    QByteArray bytes;

    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

using StoredRecords = std::map<RecordKey, StoredRecord>;

// The data file of one box:
//   header: "QVRB", format version (2 bytes), record count (4 bytes), CRC-32 of these 10 bytes;
//   per record: length n (4 bytes), n bytes (key kind byte, key, type id (4 bytes), record
//   bytes), CRC-32 of the length and the n bytes;
//   nothing after the last record.
// All numbers little-endian. Any torn or changed byte makes the file unreadable instead of
// giving other records.
class RecordBoxFile
{
public:
    static constexpr quint16 formatVersion = 1;

    static QByteArray encode(const StoredRecords& records);
    // Nothing when the bytes are no intact box file; error says why.
    static std::optional<StoredRecords> decode(const QByteArray& bytes, QString* error = nullptr);

    static quint32 crc32(const char* data, qsizetype size);
};
