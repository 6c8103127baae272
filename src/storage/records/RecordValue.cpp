/*
 * Turns date-times into stored values and names the kinds for error messages.
 */
#include "storage/records/RecordValue.h"

RecordValue::RecordValue(const DateTime& time)
{
    // Left untouched, _value keeps its monostate, which kind() reports as none.
    if (!time.isNull())
        _value = time;
}

QString RecordValue::kindName(Kind kind)
{
    switch (kind) {
    case Kind::none: return "no value";
    case Kind::integer: return "integer";
    case Kind::real: return "real";
    case Kind::boolean: return "boolean";
    case Kind::text: return "text";
    case Kind::dateTime: return "date-time";
    case Kind::textList: return "list of text";
    }
    return "unknown";
}
