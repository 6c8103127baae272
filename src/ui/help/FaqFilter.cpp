/*
 * Narrows a JSON list of FAQ entries to those matching a query, by turning each entry's question
 * and answer into text with memberText and searching that.
 */
#include "ui/help/FaqFilter.h"

QString FaqFilter::memberText(const Json& entry, const char* key)
{
    if (!entry.is_object() || !entry.contains(key) || entry[key].is_null())
        return {};
    const Json& value = entry[key];
    return value.is_string() ? JsonUtil::toQString(value.get<std::string>()) : JsonUtil::toQString(JsonUtil::dump(value));
}

Json FaqFilter::filter(const Json& faqs, const QString& query)
{
    // Anything but an array, such as null, becomes an empty list, even for an empty query.
    if (!faqs.is_array())
        return Json::array();
    if (query.isEmpty())
        return faqs;
    const QString needle = query.toLower();
    Json kept = Json::array();
    for (const Json& entry : faqs)
        if (memberText(entry, "question").toLower().contains(needle) || memberText(entry, "answer").toLower().contains(needle))
            kept.push_back(entry);
    return kept;
}
