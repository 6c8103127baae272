#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

// How every record of models/ reads JSON:
//
//     static std::optional<Record> fromJson(const Json& object, QString* error = nullptr);
//
// gives the record, or nothing when the input is no JSON object or a field holds a value of
// a kind the record does not accept (a "format error"). The reason goes to *error when asked
// for; it names the record, the key and the kinds, never the value, so it can be logged even
// when the field is a credential. A failing entry of a list is skipped by its caller.
//
// JsonRecordReader is the helper behind those readers: each read either gives the value, the
// default (absent or null), or records the first failure and gives the default, so a reader
// is written as a straight list of fields and checks `failed()` once at the end.
class JsonRecordReader
{
public:
    JsonRecordReader(const Json& object, QString recordName);

    const Json& object() const { return _object; }
    bool failed() const { return !_error.isEmpty(); }
    const QString& error() const { return _error; }
    // Records a failure; the first one is kept.
    void fail(const QString& reason);
    void failKind(std::string_view key, const char* expected);

    // The value under key, or nullptr when it is absent or null.
    const Json* value(std::string_view key) const;
    bool has(std::string_view key) const { return value(key) != nullptr; }

    // Strict kinds: a value of another kind is a format error.
    QString text(std::string_view key, const QString& fallback = QString());
    std::optional<QString> optionalText(std::string_view key);
    bool boolean(std::string_view key, bool fallback);
    std::optional<bool> optionalBoolean(std::string_view key);
    qint64 integer(std::string_view key, qint64 fallback); // 3600.0 is a format error
    std::optional<qint64> optionalInteger(std::string_view key);
    double number(std::string_view key, double fallback); // integer or real
    std::optional<double> optionalNumber(std::string_view key);
    std::optional<DateTime> optionalIsoDateTime(std::string_view key); // unreadable text fails
    QStringList textList(std::string_view key);
    // A JSON object, or nullptr when absent or null; another kind is a format error.
    const Json* optionalObject(std::string_view key);

    // Finishes a reader: the record, or nothing with the reason in *error.
    template <typename T>
    std::optional<T> finish(T record, QString* error) const
    {
        if (failed()) {
            if (error)
                *error = _error;
            return std::nullopt;
        }
        return record;
    }

    static const char* kindName(const Json& value);

private:
    const Json& _object;
    QString _recordName;
    QString _error;
};
