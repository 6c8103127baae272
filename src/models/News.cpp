/*
 * Converts news items between JSON and the struct with two degrees of strictness. Title, content
 * and the optional texts go through the reader, where a wrong kind fails the item. The id, date,
 * flags and counts are converted leniently and fall back to a default, so an odd value there does
 * not lose the item.
 */
#include "models/News.h"

#include "base/Clock.h"
#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

namespace {

// Accepts true, 1 and 1.0; the text "1" counts as false.
bool isTrueOrOne(const Json* value)
{
    return value && ((value->is_boolean() && value->get<bool>()) || (value->is_number() && value->get<double>() == 1.0));
}

DateTime dateOf(const Json* value)
{
    if (value) {
        QString text = JsonUtil::textOf(*value);
        // Turns "2024-05-01 10:00:00" into "2024-05-01T10:00:00" before parsing; only the first
        // blank is replaced.
        if (const qsizetype blank = text.indexOf(' '); blank >= 0)
            text[blank] = 'T';
        if (const auto parsed = DateTime::parseIso(text))
            return *parsed;
    }
    // Also the result when no date was given at all.
    return Clock::current().now();
}

qint64 lenientInteger(const Json* value)
{
    return value ? JsonUtil::parseInteger(*value).value_or(0) : 0;
}

} // namespace

std::optional<News> News::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("News"));
    const Json* id = JsonUtil::find(map, "id");
    // "created_at" is used only when "date" is absent or null; an unreadable "date" gives the
    // current time instead.
    News item{
        .id = id ? JsonUtil::textOf(*id) : QStringLiteral("null"),
        .title = r.text("title"),
        .content = r.text("content"),
        .excerpt = r.optionalText("excerpt"),
        .date = dateOf(r.has("date") ? r.value("date") : r.value("created_at")),
        .unread = isTrueOrOne(r.value("unread")),
        .priority = lenientInteger(r.value("priority")),
        .featured = isTrueOrOne(r.value("featured")),
        .viewCount = lenientInteger(r.value("view_count")),
        .tags = r.optionalText("tags"),
        .imageUrl = r.optionalText("image_url"),
    };
    return r.finish(std::move(item), error);
}

Json News::toJson() const
{
    Json json = Json::object();
    json["id"] = JsonWrite::text(id);
    json["title"] = JsonWrite::text(title);
    json["content"] = JsonWrite::text(content);
    json["excerpt"] = JsonWrite::text(excerpt);
    json["date"] = JsonWrite::dateTime(date);
    json["unread"] = unread;
    json["priority"] = priority;
    json["featured"] = featured;
    json["view_count"] = viewCount;
    json["tags"] = JsonWrite::text(tags);
    json["image_url"] = JsonWrite::text(imageUrl);
    return json;
}
