#pragma once

#include "base/DateTime.h"
#include "base/JsonObjectMap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Every JSON document of the client: objects keep their key order and numbers tell 3 from 3.0,
// and a member is found by hash, so an object of many keys reads in linear time.
using Json = nlohmann::basic_json<JsonObjectMap>;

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

// Deeper nesting is refused before any tree is built: every later walk over a document
// (copy, dump, comparison, redaction) recurses once per level, and the main thread of a
// Windows process has 1 MB of stack.
inline constexpr std::size_t maxDepth = 512;
// No legitimate backend answer comes near this; a larger one is not read at all.
inline constexpr std::size_t answerSizeLimit = 16 * 1024 * 1024;

struct ParseLimits
{
    std::size_t maxDepth = JsonUtil::maxDepth;
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
};
// For everything that arrives over the network.
inline constexpr ParseLimits answerLimits{maxDepth, answerSizeLimit};

// A parse that says why it failed: a document, or nothing and the reason.
struct ParseResult
{
    std::optional<Json> document;
    std::string error;
};

// The one way the client reads JSON text: without throwing, in time linear in the text, and
// with nothing on malformed text, invalid UTF-8, nesting deeper than the limit or text longer
// than the limit.
ParseResult parseReporting(std::string_view text, ParseLimits limits = {});
std::optional<Json> parse(std::string_view text, ParseLimits limits = {});
std::optional<Json> parse(const QByteArray& bytes, ParseLimits limits = {});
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
