#pragma once

#include "base/Json.h"

#include <QString>
#include <QtGlobal>

// JSON literals for record tests: a malformed literal is a fault of the test itself.
namespace TestJson {

inline Json json(const QString& text)
{
    const auto parsed = JsonUtil::parse(text.toUtf8());
    if (!parsed)
        qFatal("bad test JSON: %s", qPrintable(text));
    return *parsed;
}

// Reads a record that the test expects to be valid.
template <typename Record>
Record readRecord(const QString& text)
{
    QString error;
    const auto record = Record::fromJson(json(text), &error);
    if (!record)
        qFatal("unexpected format error: %s", qPrintable(error));
    return *record;
}

} // namespace TestJson
