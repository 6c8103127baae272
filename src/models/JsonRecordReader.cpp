/*
 * Reads typed fields from one JSON object and keeps at most one error. Each read with a default
 * goes through its optional twin, which asks JsonUtil for the value and turns a wrong kind into a
 * failure text. Reading carries on after a failure, so the caller must check at the end, through
 * finish or failed().
 */
#include "models/JsonRecordReader.h"

// Only a reference to the JSON is kept, so it must outlive the reader. A non-object is recorded at
// once and, being first, outranks whatever later reads report.
JsonRecordReader::JsonRecordReader(const Json& object, QString recordName)
    : _object(object), _recordName(std::move(recordName))
{
    if (!_object.is_object())
        fail(QStringLiteral("expected a JSON object, found %1").arg(kindName(_object)));
}

void JsonRecordReader::fail(const QString& reason)
{
    // An empty text means "no failure". The record name and colon put in front keep a recorded
    // error from being empty, even when the reason is.
    if (_error.isEmpty())
        _error = _recordName + ": " + reason;
}

// For a 1 under "success" where a boolean is due, the reason reads: "success" must be a boolean,
// found integer. An absent or null value is reported as "nothing", since value() treats both
// alike.
void JsonRecordReader::failKind(std::string_view key, const char* expected)
{
    const Json* found = value(key);
    fail(QStringLiteral("\"%1\" must be %2, found %3")
             .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QLatin1String(expected),
                  QLatin1String(found ? kindName(*found) : "nothing")));
}

const Json* JsonRecordReader::value(std::string_view key) const
{
    const Json* found = JsonUtil::find(_object, key);
    return (found == nullptr || found->is_null()) ? nullptr : found;
}

QString JsonRecordReader::text(std::string_view key, const QString& fallback)
{
    // A wrong kind has been recorded by the time the fallback applies, so the fallback then only
    // fills a record that finish withholds.
    return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonRecordReader::optionalText(std::string_view key)
{
    const auto read = JsonUtil::readText(_object, key);
    if (read.wrongKind())
        failKind(key, "a string");
    return read.optional();
}

bool JsonRecordReader::boolean(std::string_view key, bool fallback)
{
    return optionalBoolean(key).value_or(fallback);
}

std::optional<bool> JsonRecordReader::optionalBoolean(std::string_view key)
{
    const auto read = JsonUtil::readBoolean(_object, key);
    if (read.wrongKind())
        failKind(key, "a boolean");
    return read.optional();
}

qint64 JsonRecordReader::integer(std::string_view key, qint64 fallback)
{
    return optionalInteger(key).value_or(fallback);
}

std::optional<qint64> JsonRecordReader::optionalInteger(std::string_view key)
{
    const auto read = JsonUtil::readInteger(_object, key);
    if (read.wrongKind())
        failKind(key, "an integer");
    return read.optional();
}

double JsonRecordReader::number(std::string_view key, double fallback)
{
    return optionalNumber(key).value_or(fallback);
}

std::optional<double> JsonRecordReader::optionalNumber(std::string_view key)
{
    const auto read = JsonUtil::readReal(_object, key);
    if (read.wrongKind())
        failKind(key, "a number");
    return read.optional();
}

std::optional<DateTime> JsonRecordReader::optionalIsoDateTime(std::string_view key)
{
    const auto read = JsonUtil::readDateTime(_object, key);
    if (read.wrongKind())
        failKind(key, "an ISO-8601 date text");
    return read.optional();
}

QStringList JsonRecordReader::textList(std::string_view key)
{
    const auto read = JsonUtil::readTextList(_object, key);
    if (read.wrongKind())
        failKind(key, "an array of strings");
    // An absent list reads as an empty one.
    return read.valueOr({});
}

// nullptr stands for absent, null and wrong kind alike; only the last records a failure, so
// failed() tells them apart.
const Json* JsonRecordReader::optionalObject(std::string_view key)
{
    const Json* found = value(key);
    if (found && !found->is_object()) {
        failKind(key, "an object");
        return nullptr;
    }
    return found;
}

const char* JsonRecordReader::kindName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    // The JSON library stores signed and unsigned integers as separate kinds; a message needs only
    // one name for both. 3600.0 is a "real".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "real";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
    }
    // Reached only by a value outside the listed kinds; without a default label the compiler can
    // warn when a kind is not handled.
    return "unknown";
}
