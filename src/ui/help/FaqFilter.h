#pragma once

#include "base/Json.h"

#include <QString>

// The help tab's search over the backend's FAQ entries.
class FaqFilter
{
public:
    // The entries whose question or answer contains the query, both lower-cased, in their
    // order; all of them for an empty query. The query is not trimmed: a trailing blank must
    // match too.
    static Json filter(const Json& faqs, const QString& query);
    // A member as search text: text as it stands, nothing for a missing or null member, any
    // other value in its JSON form.
    static QString memberText(const Json& entry, const char* key);
};
