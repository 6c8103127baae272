/*
 * Parses a record's numbered fields into a map and answers typed lookups from it. The typed
 * lookups hand a kind and the matching RecordValue getter to optional(), which tells an absent
 * value from a mismatched one; required() builds on it and turns absence into an error. read()
 * consumes the reader in byte order, while lookups can then come in any order.
 */
#include "storage/records/RecordFields.h"

#include "storage/records/RecordFormatError.h"

RecordFields RecordFields::read(RecordReader& reader)
{
    RecordFields fields;
    fields._announcedCount = reader.readByte();
    // Bytes 2, 0, a text, 14, a none value end as keys 0 and 14. The number needs its own
    // statement before the value, because both reads advance the same reader.
    for (int i = 0; i < fields._announcedCount; ++i) {
        const int number = reader.readByte();
        fields._values[number] = reader.readValue();
    }
    return fields;
}

const RecordValue* RecordFields::find(int number) const
{
    // The pointer leads into the map, so it must not outlive this object.
    const auto it = _values.find(number);
    return it == _values.end() ? nullptr : &it->second;
}

template <typename T>
std::optional<T> RecordFields::optional(int number, RecordValue::Kind kind,
                                        std::optional<T> (RecordValue::*get)() const) const
{
    const RecordValue* value = find(number);
    // Tested before the kind, or a stored none would raise as a mismatch. Only has() and find()
    // still tell a stored none from a missing field.
    if (!value || value->isNone())
        return std::nullopt;
    if (value->kind() != kind) {
        throw RecordFormatError(QString("field %1 holds a %2 where a %3 belongs")
                                    .arg(number)
                                    .arg(RecordValue::kindName(value->kind()), RecordValue::kindName(kind)));
    }
    // Kind and getter must name the same type: a mismatched pair would pass the check above and
    // still give nothing here.
    return (value->*get)();
}

template <typename T>
T RecordFields::required(int number, RecordValue::Kind kind, std::optional<T> (RecordValue::*get)() const) const
{
    std::optional<T> value = optional(number, kind, get);
    if (!value)
        throw RecordFormatError(QString("required field %1 is missing").arg(number));
    return std::move(*value);
}

qint64 RecordFields::integer(int number) const
{
    return required(number, RecordValue::Kind::integer, &RecordValue::integer);
}

double RecordFields::real(int number) const
{
    return required(number, RecordValue::Kind::real, &RecordValue::real);
}

bool RecordFields::boolean(int number) const
{
    return required(number, RecordValue::Kind::boolean, &RecordValue::boolean);
}

QString RecordFields::text(int number) const
{
    return required(number, RecordValue::Kind::text, &RecordValue::text);
}

DateTime RecordFields::dateTime(int number) const
{
    return required(number, RecordValue::Kind::dateTime, &RecordValue::dateTime);
}

QStringList RecordFields::textList(int number) const
{
    return required(number, RecordValue::Kind::textList, &RecordValue::textList);
}

std::optional<qint64> RecordFields::optionalInteger(int number) const
{
    return optional(number, RecordValue::Kind::integer, &RecordValue::integer);
}

std::optional<double> RecordFields::optionalReal(int number) const
{
    return optional(number, RecordValue::Kind::real, &RecordValue::real);
}

std::optional<bool> RecordFields::optionalBoolean(int number) const
{
    return optional(number, RecordValue::Kind::boolean, &RecordValue::boolean);
}

std::optional<QString> RecordFields::optionalText(int number) const
{
    return optional(number, RecordValue::Kind::text, &RecordValue::text);
}

std::optional<DateTime> RecordFields::optionalDateTime(int number) const
{
    return optional(number, RecordValue::Kind::dateTime, &RecordValue::dateTime);
}

std::optional<QStringList> RecordFields::optionalTextList(int number) const
{
    return optional(number, RecordValue::Kind::textList, &RecordValue::textList);
}
