#pragma once

#include "base/Json.h"

#include <QStringList>
#include <QtGlobal>

// Small helpers shared by the record tests.
namespace RecordTest {

inline Json json(const QString& text)
{
    const auto parsed = JsonUtil::parse(text.toUtf8());
    if (!parsed)
        qFatal("bad test JSON: %s", qPrintable(text));
    return *parsed;
}

inline QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

inline QString dumped(const Json& value)
{
    return QString::fromStdString(JsonUtil::dump(value));
}

// Hostile values for every key of a valid map: the reader must read or fail cleanly, never
// crash or throw. Returns how many variants failed.
template <typename Reader>
int readWithHostileValues(const Json& valid, Reader reader)
{
    const QList<Json> hostile = {
        Json(nullptr), Json(true), Json(-1), Json(1.5), Json(3600.0), Json(1e308),
        Json(std::numeric_limits<std::uint64_t>::max()), Json(std::numeric_limits<qint64>::min()), Json(""),
        Json("12"), Json("nan"), Json(std::string("\xff\xfe bad utf-8")), Json::array(), Json::object(),
        Json::array({Json::object(), 1})};
    int failures = 0;
    for (auto it = valid.begin(); it != valid.end(); ++it) {
        for (const Json& value : hostile) {
            Json variant = valid;
            variant[it.key()] = value;
            QString error;
            if (!reader(variant, &error)) {
                ++failures;
                if (error.isEmpty())
                    qFatal("a failed read gave no reason");
            }
        }
    }
    for (const char* text : {"[]", "\"x\"", "17", "null"}) {
        QString error;
        if (reader(json(text), &error))
            qFatal("a non-object was read as a record");
    }
    return failures;
}

} // namespace RecordTest
