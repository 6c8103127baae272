/*
 * Turns JSON text into a tree and back, and reads typed values out of it. Parsing feeds the
 * parser's events to a builder that stops at a depth limit; parseReporting does the work, and the
 * parse overloads drop its reason. The strict field readers share readWith, which looks a key up
 * through find and sorts the outcome into ok, absent or wrongKind. The lenient conversions take
 * one value instead, and those for numbers and booleans also accept text. Input that does not fit
 * comes back as an empty optional or a status.
 */
#include "base/Json.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace JsonUtil {

QString toQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

namespace {

static_assert(std::is_nothrow_move_constructible_v<Json::object_t::value_type>,
              "object members must move, not copy, when an object grows");

// The parser ends its message with the text it read last ("; last read: '...'"), which can be
// a token or a password cut off in the middle: callers log the message, so it quotes nothing
// of the input.
std::string withoutQuotedInput(std::string message)
{
    const std::size_t quoted = message.find("; last read:");
    if (quoted != std::string::npos)
        message.erase(quoted);
    return message;
}

// Builds the tree from the parser's events, refusing to open a level beyond the limit. The
// parser itself keeps its nesting on the heap; only the tree walks afterwards recurse.
class BoundedTreeBuilder
{
public:
    // Only a reference is kept, so root must outlive the builder; after a failed parse it may hold
    // part of a tree.
    BoundedTreeBuilder(Json& root, std::size_t maxDepth) : _root(root), _maxDepth(maxDepth) {}

    const std::string& error() const { return _error; }

    // place returns a pointer that is never null, so these calls yield true and the parser goes
    // on. Signed and unsigned integers stay apart, which the range checks of readInteger and
    // parseInteger rely on.
    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(Json(value)); }
    bool string(Json::string_t& value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A repeated key keeps its first place and takes the last value.
    bool key(Json::string_t& name)
    {
        // A new key gets a null member here, which place fills at the next value. A nested object
        // overwrites _member only after its own slot in the parent was filled.
        _member = &(*_open.back())[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error)
    {
        _error = withoutQuotedInput(error.what());
        return false;
    }

private:
    Json* place(Json&& value)
    {
        // With no container open, this is the document's top value: a scalar, or the outermost
        // object or array.
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json& container = *_open.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *_member = std::move(value);
        return _member;
    }

    bool open(Json&& container)
    {
        // Scalars do not count as levels: with a limit of 2, [[1]] passes and [[[1]]] is refused
        // at the third bracket. Returning false stops the parser.
        if (_open.size() >= _maxDepth) {
            _error = "JSON nesting deeper than " + std::to_string(_maxDepth) + " levels";
            return false;
        }
        // The parent grows no further while this child is open, so the pointer stays valid.
        _open.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        // The parent is at the back again. If it is an object, its next event is a key or its end,
        // so the old _member is not written through.
        _open.pop_back();
        return true;
    }

    Json& _root;
    std::size_t _maxDepth;
    std::vector<Json*> _open;
    Json* _member = nullptr;
    std::string _error;
};

} // namespace

ParseResult parseReporting(std::string_view text, ParseLimits limits)
{
    // A text of exactly maxBytes still passes; a longer one is turned away before the parser sees
    // it.
    if (text.size() > limits.maxBytes)
        return {std::nullopt, "the text is larger than " + std::to_string(limits.maxBytes) + " bytes"};
    Json root;
    BoundedTreeBuilder builder(root, limits.maxDepth);
    // Strict parsing fails on anything after the document, so "{} x" gives nothing, and a comment
    // in the text is a syntax error.
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed)
        return {std::nullopt, builder.error().empty() ? std::string("malformed JSON") : builder.error()};
    return {std::move(root), {}};
}

std::optional<Json> parse(std::string_view text, ParseLimits limits)
{
    return parseReporting(text, limits).document;
}

std::optional<Json> parse(const QByteArray& bytes, ParseLimits limits)
{
    return parse(std::string_view(bytes.constData(), size_t(bytes.size())), limits);
}

std::string dump(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpBytes(const Json& value, int indent)
{
    const std::string text = dump(value, indent);
    return QByteArray(text.data(), qsizetype(text.size()));
}

const Json* find(const Json& object, std::string_view key)
{
    // The result points into object, so it holds only until that object is changed or destroyed.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsent(const Json& object, std::string_view key)
{
    const Json* value = find(object, key);
    return value == nullptr || value->is_null();
}

namespace {
// The reader sees only a value that is present and not null; its empty result becomes wrongKind.
// Unless the status is ok, value is just a default T.
template <typename T, typename Reader>
FieldRead<T> readWith(const Json& object, std::string_view key, Reader reader)
{
    const Json* value = find(object, key);
    if (value == nullptr || value->is_null())
        return {ReadStatus::absent, T{}};
    std::optional<T> read = reader(*value);
    if (!read)
        return {ReadStatus::wrongKind, T{}};
    return {ReadStatus::ok, std::move(*read)};
}
} // namespace

FieldRead<qint64> readInteger(const Json& object, std::string_view key)
{
    return readWith<qint64>(object, key, [](const Json& v) -> std::optional<qint64> {
        // Unsigned must be tested first, since is_number_integer is true for it too:
        // 9223372036854775808 (2^63) would otherwise turn negative instead of giving wrongKind.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(u);
        }
        if (v.is_number_integer())
            return v.get<qint64>();
        return std::nullopt;
    });
}

FieldRead<double> readReal(const Json& object, std::string_view key)
{
    return readWith<double>(object, key, [](const Json& v) -> std::optional<double> {
        // Integers beyond 2^53 may lose their last digits here: 9007199254740993 reads as
        // 9007199254740992.
        if (v.is_number())
            return v.get<double>();
        return std::nullopt;
    });
}

FieldRead<bool> readBoolean(const Json& object, std::string_view key)
{
    return readWith<bool>(object, key, [](const Json& v) -> std::optional<bool> {
        if (v.is_boolean())
            return v.get<bool>();
        return std::nullopt;
    });
}

FieldRead<QString> readText(const Json& object, std::string_view key)
{
    return readWith<QString>(object, key, [](const Json& v) -> std::optional<QString> {
        if (v.is_string())
            return toQString(v.get_ref<const std::string&>());
        return std::nullopt;
    });
}

FieldRead<DateTime> readDateTime(const Json& object, std::string_view key)
{
    return readWith<DateTime>(object, key, [](const Json& v) -> std::optional<DateTime> {
        if (!v.is_string())
            return std::nullopt;
        return DateTime::parseIso(toQString(v.get_ref<const std::string&>()));
    });
}

FieldRead<QStringList> readTextList(const Json& object, std::string_view key)
{
    return readWith<QStringList>(object, key, [](const Json& v) -> std::optional<QStringList> {
        if (!v.is_array())
            return std::nullopt;
        QStringList list;
        for (const Json& item : v) {
            // One item of another kind, null included, makes the whole list wrongKind; an empty
            // array is ok with an empty list.
            if (!item.is_string())
                return std::nullopt;
            list.append(toQString(item.get_ref<const std::string&>()));
        }
        return list;
    });
}

std::optional<qint64> roundToInteger(double value)
{
    // NaN must go here: both range comparisons below are false for it, and it would reach the
    // cast.
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return std::nullopt;
    return qint64(rounded);
}

std::optional<qint64> parseInteger(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float())
        return roundToInteger(value.get<double>());
    if (value.is_string()) {
        QString text = toQString(value.get_ref<const std::string&>()).trimmed();
        bool negative = false;
        if (text.startsWith('+') || text.startsWith('-')) {
            negative = text.startsWith('-');
            text.remove(0, 1);
        }
        // Only a "0x" prefix changes the base, so "010" is 10 and not octal 8.
        int base = 10;
        if (text.startsWith("0x", Qt::CaseInsensitive)) {
            base = 16;
            text.remove(0, 2);
        }
        // A lone "-" or "0x" gives nothing, and so does a second sign, as in "+-5" or "0x-1".
        if (text.isEmpty() || text.startsWith('+') || text.startsWith('-'))
            return std::nullopt;
        bool ok = false;
        const qulonglong magnitude = text.toULongLong(&ok, base);
        if (!ok)
            return std::nullopt;
        if (negative) {
            // The negative side reaches one further than the positive: "-9223372036854775808" has
            // the magnitude 2^63, and the unsigned 0 - 2^63 wraps to 2^63, which converts to the
            // lowest qint64.
            if (magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1)
                return std::nullopt;
            return qint64(0 - magnitude);
        }
        if (magnitude > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(magnitude);
    }
    return std::nullopt;
}

std::optional<double> parseReal(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = toQString(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

std::optional<bool> parseBoolean(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        const QString text = toQString(value.get_ref<const std::string&>());
        // A text always gives an answer: "yes", "" and " true" (blanks are not trimmed) are false,
        // not nothing.
        return text.toLower() == "true" || text == "1";
    }
    // 0 and 2 are both false, while the real 1.0 falls through and gives nothing.
    if (value.is_number_integer())
        return value.get<qint64>() == 1;
    return std::nullopt;
}

QString textOf(const Json& value)
{
    if (value.is_string())
        return toQString(value.get_ref<const std::string&>());
    return toQString(dump(value));
}

} // namespace JsonUtil
