#pragma once

#include "base/DateTime.h"
#include "base/Json.h"

#include <QString>
#include <optional>

// One news item. The reader fails (see models/JsonRecordReader.h) for a non-string "title",
// "content", "excerpt", "tags" or "image_url"; an unreadable date becomes the current time.
struct News
{
    QString id = QStringLiteral("null");
    QString title;
    QString content;
    std::optional<QString> excerpt;
    DateTime date;
    bool unread = false;
    qint64 priority = 0;
    bool featured = false;
    qint64 viewCount = 0;
    std::optional<QString> tags; // one text, not a list
    std::optional<QString> imageUrl;

    static std::optional<News> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const; // 11 keys in a fixed order
};
