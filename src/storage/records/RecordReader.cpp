/*
 * Decodes a record by moving one position forward through its bytes. The primitives get their
 * bytes from take(), which checks the bounds before advancing, and readValue() chooses among them
 * by the tag byte. A read that throws does not rewind what it has already consumed.
 */
#include "storage/records/RecordReader.h"

#include "storage/records/RecordFormatError.h"

#include <QStringDecoder>
#include <QtEndian>
#include <cstring>

const char* RecordReader::take(qsizetype count)
{
    // With 2 bytes left, take(4) throws and the position stays put. Comparing against the
    // remainder avoids a sum that could overflow.
    if (count < 0 || count > remaining())
        throw RecordFormatError("the record ends early");
    const char* start = _bytes.constData() + _position;
    _position += count;
    return start;
}

quint8 RecordReader::readByte()
{
    return quint8(*take(1));
}

quint32 RecordReader::readUInt32()
{
    return qFromLittleEndian<quint32>(take(4));
}

qint64 RecordReader::readInt64()
{
    return qFromLittleEndian<qint64>(take(8));
}

QString RecordReader::readString()
{
    const quint32 size = readUInt32();
    // Compared in 64 bits before the cast to qsizetype, which can be narrower.
    if (qint64(size) > remaining())
        throw RecordFormatError("the record ends early");
    const char* start = take(qsizetype(size));
    // Stateless makes a sequence cut off at the end an error instead of being kept for a next
    // call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(start, qsizetype(size)));
    if (utf8.hasError())
        throw RecordFormatError("a text is not valid UTF-8");
    return text;
}

RecordValue RecordReader::readValue()
{
    const quint8 tag = readByte();
    switch (RecordValue::Kind(tag)) {
    case RecordValue::Kind::none:
        return RecordValue();
    case RecordValue::Kind::integer:
        return RecordValue(readInt64());
    case RecordValue::Kind::real: {
        const qint64 bits = readInt64();
        double real;
        std::memcpy(&real, &bits, sizeof real);
        return RecordValue(real);
    }
    case RecordValue::Kind::boolean: {
        const quint8 byte = readByte();
        if (byte > 1)
            throw RecordFormatError("a boolean is neither 0 nor 1");
        return RecordValue(byte == 1);
    }
    case RecordValue::Kind::text:
        return RecordValue(readString());
    case RecordValue::Kind::dateTime: {
        const qint64 micros = readInt64();
        const quint8 utc = readByte();
        if (utc > 1)
            throw RecordFormatError("a date-time has an unknown zone mark");
        return RecordValue(DateTime::fromMicrosecondsSinceEpoch(micros, utc == 1));
    }
    case RecordValue::Kind::textList: {
        const quint32 count = readUInt32();
        // Each text needs at least its 4-byte length, so with 20 bytes left a count of 5 passes
        // and 6 throws. This bounds the reserve below before any text is read.
        if (qint64(count) * 4 > remaining())
            throw RecordFormatError("the record ends early");
        QStringList list;
        list.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i)
            list.append(readString());
        return RecordValue(list);
    }
    }
    throw RecordFormatError(QString("unknown value tag %1").arg(tag));
}
