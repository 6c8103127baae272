#pragma once

#include "storage/records/RecordReader.h"
#include "storage/records/RecordValue.h"

#include <map>

// The numbered-field layout of the cached records: one byte with the number of fields that
// follow, then per field one byte with its number and one typed value. Reading collects the
// values by number (a later pair with the same number replaces an earlier one, numbers the
// reader does not know are held and never used), so older records with fewer fields and
// newer ones with more both read. An adapter's read() then looks its fields up:
//
//   RecordFields fields = RecordFields::read(reader);
//   server.id = fields.text(0);                      // required
//   server.flagUrl = fields.optionalText(14);        // no value when missing or none
//   server.maxConnections = fields.integerOr(31, 200);
//
// Every lookup raises RecordFormatError when the value is of another kind; the required ones
// also when the field is missing or holds no value.
class RecordFields
{
public:
    // Raises RecordFormatError when the data ends before the announced fields.
    static RecordFields read(RecordReader& reader);

    int announcedCount() const { return _announcedCount; }
    bool has(int number) const { return _values.count(number) > 0; }
    const RecordValue* find(int number) const;

    qint64 integer(int number) const;
    double real(int number) const;
    bool boolean(int number) const;
    QString text(int number) const;
    DateTime dateTime(int number) const;
    QStringList textList(int number) const;

    std::optional<qint64> optionalInteger(int number) const;
    std::optional<double> optionalReal(int number) const;
    std::optional<bool> optionalBoolean(int number) const;
    std::optional<QString> optionalText(int number) const;
    std::optional<DateTime> optionalDateTime(int number) const;
    std::optional<QStringList> optionalTextList(int number) const;

    // The fallback when the field is missing or holds no value.
    qint64 integerOr(int number, qint64 fallback) const { return optionalInteger(number).value_or(fallback); }
    double realOr(int number, double fallback) const { return optionalReal(number).value_or(fallback); }
    bool booleanOr(int number, bool fallback) const { return optionalBoolean(number).value_or(fallback); }
    QString textOr(int number, const QString& fallback) const { return optionalText(number).value_or(fallback); }

private:
    // Nothing when missing or none; raises when of another kind than asked.
    template <typename T>
    std::optional<T> optional(int number, RecordValue::Kind kind, std::optional<T> (RecordValue::*get)() const) const;
    template <typename T>
    T required(int number, RecordValue::Kind kind, std::optional<T> (RecordValue::*get)() const) const;

    std::map<int, RecordValue> _values;
    int _announcedCount = 0;
};
