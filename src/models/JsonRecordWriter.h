#pragma once

#include "base/DateTime.h"
#include "base/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

// Small helpers for the records' JSON writers: a value without content is written as null.
namespace JsonWrite {

inline Json text(const QString& value)
{
    return Json(JsonUtil::toStd(value));
}

inline Json text(const std::optional<QString>& value)
{
    return value ? text(*value) : Json(nullptr);
}

inline Json dateTime(const std::optional<DateTime>& value)
{
    return value && !value->isNull() ? text(value->toIsoString()) : Json(nullptr);
}

template <typename T>
Json value(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

inline Json textList(const QStringList& values)
{
    Json list = Json::array();
    for (const QString& value : values)
        list.push_back(text(value));
    return list;
}

} // namespace JsonWrite
