#pragma once

#include "storage/records/RecordValue.h"

#include <QByteArray>

// Builds the bytes of one stored record. Layouts are written as raw bytes (counts, field
// numbers) and typed values in the store's own encoding:
//   a tag byte (RecordValue::Kind), then for an integer 8 bytes, a real 8 bytes (IEEE 754),
//   a boolean 1 byte, a text a 4-byte length and UTF-8, a date-time 8 bytes of microseconds
//   since the epoch and 1 byte (1 for UTC), a list of text a 4-byte count and the texts;
//   all numbers little-endian.
class RecordWriter
{
public:
    void writeByte(quint8 byte);
    void writeValue(const RecordValue& value);
    // A numbered field of a field-count layout: the number as one byte, then the value.
    void writeField(quint8 number, const RecordValue& value);

    void writeNone() { writeValue(RecordValue()); }
    void writeInteger(qint64 value) { writeValue(RecordValue(value)); }
    void writeReal(double value) { writeValue(RecordValue(value)); }
    void writeBoolean(bool value) { writeValue(RecordValue(value)); }
    void writeText(const QString& value) { writeValue(RecordValue(value)); }
    void writeDateTime(const DateTime& value) { writeValue(RecordValue(value)); } // null: no value
    void writeTextList(const QStringList& value) { writeValue(RecordValue(value)); }

    const QByteArray& bytes() const { return _bytes; }

private:
    void writeUInt32(quint32 value);
    void writeInt64(qint64 value);
    void writeString(const QString& text);

    QByteArray _bytes;
};
