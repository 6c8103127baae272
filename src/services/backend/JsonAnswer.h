#pragma once

#include "base/Json.h"
#include "services/backend/HttpExchange.h"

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

// The same for a whole answer: a body that is not JSON (an error page, nothing) fails with a
// short text and the answer's status, "FormatException: Server returned an error page
// (HTTP 502)", in English and Chinese (a LocalizedError), never with the body's markup.
Json decodeObject(const HttpAnswer& answer);
Json decode(const HttpAnswer& answer);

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
