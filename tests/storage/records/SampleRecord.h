/*
 * Gives storage tests a value type, the adapter that writes and reads it, and a generator of
 * varied samples. The adapter's two directions are tied by field numbers: write() puts a member
 * under a number and read() fetches it by the same one, so they must change together.
 */
#pragma once

#include "storage/records/RecordAdapter.h"
#include "storage/records/RecordFields.h"

// A record with one field of every stored kind, in the numbered-field layout of the caches:
// fields 0 to 2 are required, the others optional or defaulted (as a newer writer's would be).
struct SampleRecord
{
    QString id;
    qint64 port = 0;
    bool active = false;
    std::optional<double> latitude;
    std::optional<QString> flagUrl;
    std::optional<DateTime> lastConnected;
    QStringList deviceIds;
    qint64 maxConnections = 200;

    friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

class SampleAdapter final : public RecordAdapter<SampleRecord>
{
public:
    explicit SampleAdapter(int typeId = 7) : RecordAdapter(typeId) {}

    void write(RecordWriter& writer, const SampleRecord& record) const override
    {
        // Equals the number of writeField calls below (0 to 7), so a new field must raise it too.
        writer.writeByte(8);
        writer.writeField(0, record.id);
        writer.writeField(1, record.port);
        writer.writeField(2, record.active);
        writer.writeField(3, record.latitude);
        writer.writeField(4, record.flagUrl);
        writer.writeField(5, record.lastConnected);
        writer.writeField(6, record.deviceIds);
        writer.writeField(7, record.maxConnections);
    }

    SampleRecord read(RecordReader& reader) const override
    {
        const RecordFields fields = RecordFields::read(reader);
        SampleRecord record;
        record.id = fields.text(0);
        record.port = fields.integer(1);
        record.active = fields.boolean(2);
        record.latitude = fields.optionalReal(3);
        record.flagUrl = fields.optionalText(4);
        record.lastConnected = fields.optionalDateTime(5);
        record.deviceIds = fields.optionalTextList(6).value_or(QStringList());
        // The fallback repeats the member's initialiser, so a record without field 7 reads like a
        // fresh one.
        record.maxConnections = fields.integerOr(7, 200);
        return record;
    }
};

// Varies the optional fields with n: 0 has neither latitude nor time, 1 has both (32.25 and 2
// May), 2 has just the time, 3 just the latitude.
inline SampleRecord sampleRecord(int n)
{
    SampleRecord record;
    record.id = QString("server-%1 ✓").arg(n);
    record.port = 443 + n;
    record.active = n % 2 == 0;
    if (n % 2)
        record.latitude = 31.25 + n;
    record.flagUrl = QString("https://cdn.example/%1.png").arg(n);
    if (n % 3)
        record.lastConnected = DateTime::local(2024, 5, 1, 9, 30, 12, 345, 678).addDays(n);
    record.deviceIds = {"dev-a", QString("dev-%1").arg(n)};
    // Differs from the default of 200 unless n is 100, so losing field 7 shows in a comparison.
    record.maxConnections = 100 + n;
    return record;
}
