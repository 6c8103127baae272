/*
 * Converts a map of stored records to the bytes of a box file and back, working in memory only.
 * encode writes a checksummed header and then one checksummed frame per record; decode walks the
 * same layout with a Cursor, checking each part before using it. A failed check raises
 * RecordFormatError, which decode turns into an empty result, so no partly read map gets out.
 * encodeBody and decodeBody must change together.
 */
#include "storage/records/RecordBoxFile.h"

#include "storage/records/RecordFormatError.h"

#include <QtEndian>
#include <array>

namespace {
constexpr char magic[4] = {'Q', 'V', 'R', 'B'};
// Magic at offset 0, version at 4, record count at 6 and checksum at 10, 14 bytes in all; decode
// reads the fields at these offsets.
constexpr qsizetype headerSize = 4 + 2 + 4 + 4;

void appendUInt32(QByteArray& out, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    out.append(buffer, 4);
}

void appendInt64(QByteArray& out, qint64 value)
{
    char buffer[8];
    qToLittleEndian(value, buffer);
    out.append(buffer, 8);
}

// The record bytes carry no length of their own and run to the end of the body, so they must come
// last. Integer key 5 with 3 record bytes takes 1 + 8 + 4 + 3 = 16 bytes.
QByteArray encodeBody(const RecordKey& key, const StoredRecord& record)
{
    QByteArray body;
    if (key.isInteger()) {
        body.append(char(0));
        appendInt64(body, key.integer());
    } else {
        const QByteArray utf8 = key.text().toUtf8();
        body.append(char(1));
        // Counts UTF-8 bytes, not characters: a key of one "é" has length 2.
        appendUInt32(body, quint32(utf8.size()));
        body.append(utf8);
    }
    appendUInt32(body, record.typeId);
    body.append(record.bytes);
    return body;
}

// Cursor over the file bytes; raises RecordFormatError past the end.
class Cursor
{
public:
    explicit Cursor(const QByteArray& bytes) : _bytes(bytes) {}

    const char* take(qsizetype count)
    {
        // Compared with what is left, because adding count to the position could overflow. With 20
        // bytes and position 14, take(6) succeeds and take(7) raises.
        if (count < 0 || count > _bytes.size() - _position)
            throw RecordFormatError("the file ends early");
        const char* start = _bytes.constData() + _position;
        _position += count;
        return start;
    }
    quint32 uint32() { return qFromLittleEndian<quint32>(take(4)); }
    qint64 int64() { return qFromLittleEndian<qint64>(take(8)); }
    bool atEnd() const { return _position == _bytes.size(); }
    qsizetype position() const { return _position; }

private:
    // Held by reference, and take returns pointers into it, so the array must outlive both.
    const QByteArray& _bytes;
    qsizetype _position = 0;
};

std::pair<RecordKey, StoredRecord> decodeBody(const QByteArray& body)
{
    Cursor cursor(body);
    const char kind = *cursor.take(1);
    std::optional<RecordKey> key;
    if (kind == 0) {
        key = RecordKey(cursor.int64());
    } else if (kind == 1) {
        const quint32 size = cursor.uint32();
        key = RecordKey(QString::fromUtf8(cursor.take(qsizetype(size)), qsizetype(size)));
    } else {
        throw RecordFormatError("unknown key kind");
    }
    StoredRecord record;
    record.typeId = cursor.uint32();
    record.bytes = body.mid(cursor.position());
    return {*key, record};
}
} // namespace

quint32 RecordBoxFile::crc32(const char* data, qsizetype size)
{
    // Built once, on first use. Entry i is byte i after eight shift steps, low bit first: 128
    // shifts down to 1 in seven steps, and the eighth makes it 0xEDB88320.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray RecordBoxFile::encode(const StoredRecords& records)
{
    QByteArray out(magic, 4);
    char version[2];
    qToLittleEndian(formatVersion, version);
    out.append(version, 2);
    appendUInt32(out, quint32(records.size()));
    // Taken while out holds just the 10 bytes before the checksum, the same span decode verifies.
    appendUInt32(out, crc32(out.constData(), out.size()));
    for (const auto& [key, record] : records) {
        QByteArray frame;
        const QByteArray body = encodeBody(key, record);
        appendUInt32(frame, quint32(body.size()));
        frame.append(body);
        appendUInt32(frame, crc32(frame.constData(), frame.size()));
        out.append(frame);
    }
    return out;
}

std::optional<StoredRecords> RecordBoxFile::decode(const QByteArray& bytes, QString* error)
{
    try {
        Cursor cursor(bytes);
        const char* header = cursor.take(headerSize);
        if (QByteArray(header, 4) != QByteArray(magic, 4))
            throw RecordFormatError("not a record box file");
        // Checked before version and count are believed, so damage to those fields is reported as
        // damage and not as an unknown version.
        if (qFromLittleEndian<quint32>(header + 10) != crc32(header, 10))
            throw RecordFormatError("the header's checksum does not match");
        const quint16 version = qFromLittleEndian<quint16>(header + 4);
        if (version != formatVersion)
            throw RecordFormatError(QString("unknown format version %1").arg(version));
        const quint32 count = qFromLittleEndian<quint32>(header + 6);
        StoredRecords records;
        for (quint32 i = 0; i < count; ++i) {
            const char* frameStart = cursor.take(4);
            const quint32 size = qFromLittleEndian<quint32>(frameStart);
            // Proves that the body lies within the file before crc32 reads it. A 16-byte body
            // makes a frame of 4 + 16 + 4 = 24 bytes, so a file with that one record has 38.
            cursor.take(qsizetype(size));
            const quint32 expected = crc32(frameStart, 4 + qsizetype(size));
            if (cursor.uint32() != expected)
                throw RecordFormatError(QString("record %1 fails its checksum").arg(i));
            auto [key, record] = decodeBody(QByteArray(frameStart + 4, qsizetype(size)));
            // Without this check emplace would silently keep the first of two records with the
            // same key.
            if (records.count(key))
                throw RecordFormatError("a key is stored twice");
            records.emplace(std::move(key), std::move(record));
        }
        if (!cursor.atEnd())
            throw RecordFormatError("unexpected bytes after the last record");
        return records;
    } catch (const RecordFormatError& e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}
