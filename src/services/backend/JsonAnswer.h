#pragma once

#include "base/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

// Decoding of the checkout clients' answers, with the error texts their callers quote.
namespace JsonAnswer {

// The body as a JSON object; throws std::runtime_error("FormatException: ...") otherwise.
Json decodeObject(const QByteArray& body);

// The body as any JSON document; throws like decodeObject when it is not JSON.
Json decode(const QByteArray& body);

// Reads a record with its fromJson(object, &error); throws std::runtime_error("TypeError: ...")
// when the record refuses the object.
template <typename Record>
Record read(const Json& object)
{
    QString error;
    std::optional<Record> record = Record::fromJson(object, &error);
    if (!record)
        throw std::runtime_error(("TypeError: " + error).toStdString());
    return std::move(*record);
}

} // namespace JsonAnswer
