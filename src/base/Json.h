#pragma once

#include "base/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// Every JSON document of the client is an ordered_json: it keeps key order and tells 3 from 3.0.
using Json = nlohmann::ordered_json;

namespace JsonUtil {

enum class ReadStatus { ok, absent, wrongKind };

// The outcome of reading one field: a value, nothing there (absent or null), or a value of
// another kind than asked. Records decide per field whether a wrong kind is an error.
template <typename T>
struct FieldRead
{
    ReadStatus status = ReadStatus::absent;
    T value{};

    bool ok() const { return status == ReadStatus::ok; }
    bool absent() const { return status == ReadStatus::absent; }
    bool wrongKind() const { return status == ReadStatus::wrongKind; }
    T valueOr(T fallback) const { return ok() ? value : std::move(fallback); }
    std::optional<T> optional() const { return ok() ? std::optional<T>(value) : std::nullopt; }
};

QString toQString(const std::string& utf8);
std::string toStd(const QString& text);

// Parses a document without throwing; nothing on malformed text or invalid UTF-8.
std::optional<Json> parse(const QByteArray& bytes);
std::optional<Json> parse(std::string_view text);
// Writes a document; invalid UTF-8 inside strings is replaced instead of throwing.
std::string dump(const Json& value, int indent = -1);
QByteArray dumpBytes(const Json& value, int indent = -1);

// The value under key, or nullptr when object is no object or the key is missing.
const Json* find(const Json& object, std::string_view key);
// True when the key is missing or holds null.
bool isAbsent(const Json& object, std::string_view key);

// Strict readers: the JSON kind must match; null and a missing key count as absent.
FieldRead<qint64> readInteger(const Json& object, std::string_view key); // 3600.0 is a wrong kind
FieldRead<double> readReal(const Json& object, std::string_view key);    // integer or real
FieldRead<bool> readBoolean(const Json& object, std::string_view key);
FieldRead<QString> readText(const Json& object, std::string_view key);
FieldRead<DateTime> readDateTime(const Json& object, std::string_view key); // ISO-8601 text
FieldRead<QStringList> readTextList(const Json& object, std::string_view key);

// Lenient conversions of one value: nothing when it cannot be read.
// Integer: an integer as is; a text parsed (blanks, sign, "0x" accepted); a real rounded
// half away from zero; a value outside the 64-bit range gives nothing.
std::optional<qint64> parseInteger(const Json& value);
// Real: a real or integer; a text parsed (blanks accepted).
std::optional<double> parseReal(const Json& value);
// Boolean: a boolean as is; a text is true for "true" (any case) or "1"; an integer is true
// for 1; other kinds give nothing.
std::optional<bool> parseBoolean(const Json& value);
// The text form of any value: a string unquoted, 17 as "17", null as "null".
QString textOf(const Json& value);

// Rounds half away from zero; nothing when the value is not finite or outside 64 bits.
std::optional<qint64> roundToInteger(double value);

} // namespace JsonUtil
