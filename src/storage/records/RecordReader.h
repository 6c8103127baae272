#pragma once

#include "storage/records/RecordValue.h"

#include <QByteArray>

// Reads one stored record written by RecordWriter. Every read raises RecordFormatError when
// the data ends early or holds no valid value; it never reads past the record's bytes.
class RecordReader
{
public:
    explicit RecordReader(QByteArray bytes) : _bytes(std::move(bytes)) {}

    quint8 readByte();
    RecordValue readValue();

    bool atEnd() const { return _position >= _bytes.size(); }
    qsizetype remaining() const { return _bytes.size() - _position; }

private:
    const char* take(qsizetype count);
    quint32 readUInt32();
    qint64 readInt64();
    QString readString();

    QByteArray _bytes;
    qsizetype _position = 0;
};
