/*
 * Appends values to one growing byte array, in the order RecordReader::readValue() takes them
 * back. The tag goes first because the reader chooses by it what to read next, so a changed case
 * here needs the same change there. Nothing already written is patched, so a layout must write its
 * field count before the fields.
 */
#include "storage/records/RecordWriter.h"

#include <QtEndian>
#include <cstring>

void RecordWriter::writeByte(quint8 byte)
{
    _bytes.append(char(byte));
}

void RecordWriter::writeField(quint8 number, const RecordValue& value)
{
    writeByte(number);
    writeValue(value);
}

void RecordWriter::writeUInt32(quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    _bytes.append(buffer, 4);
}

void RecordWriter::writeInt64(qint64 value)
{
    char buffer[8];
    qToLittleEndian(value, buffer);
    _bytes.append(buffer, 8);
}

void RecordWriter::writeString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not characters: "é" is written as length 2 and two bytes.
    writeUInt32(quint32(utf8.size()));
    _bytes.append(utf8);
}

void RecordWriter::writeValue(const RecordValue& value)
{
    writeByte(quint8(value.kind()));
    switch (value.kind()) {
    case RecordValue::Kind::none:
        break;
    case RecordValue::Kind::integer:
        writeInt64(*value.integer());
        break;
    case RecordValue::Kind::real: {
        const double real = *value.real();
        qint64 bits;
        // Copies the bit pattern; a plain conversion to qint64 would turn 1.5 into 1.
        std::memcpy(&bits, &real, sizeof bits);
        writeInt64(bits);
        break;
    }
    case RecordValue::Kind::boolean:
        writeByte(*value.boolean() ? 1 : 0);
        break;
    case RecordValue::Kind::text:
        writeString(*value.text());
        break;
    case RecordValue::Kind::dateTime: {
        const DateTime time = *value.dateTime();
        writeInt64(time.microsecondsSinceEpoch());
        writeByte(time.isUtc() ? 1 : 0);
        break;
    }
    case RecordValue::Kind::textList: {
        const QStringList list = *value.textList();
        writeUInt32(quint32(list.size()));
        for (const QString& item : list)
            writeString(item);
        break;
    }
    }
}
