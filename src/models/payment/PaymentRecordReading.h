#pragma once

#include "models/JsonRecordReader.h"

#include <optional>
#include <string_view>

namespace PaymentRecordReading {

// A nested record under key: none when absent or null; a non-object or an unreadable
// record fails the outer reader.
template <typename Record>
std::optional<Record> nested(JsonRecordReader& r, std::string_view key)
{
    const Json* object = r.optionalObject(key);
    if (!object)
        return std::nullopt;
    QString reason;
    std::optional<Record> record = Record::fromJson(*object, &reason);
    if (!record)
        r.fail(reason);
    return record;
}

} // namespace PaymentRecordReading
