/*
 * Turns one JSON entry into a UserDevice. The text fields take the text form of whatever value is
 * found, while the flag goes through the looser yes/no rule in _asBool.
 */
#include "models/UserDevice.h"

#include "models/JsonRecordReader.h"

bool UserDevice::_asBool(const Json* value)
{
    if (value == nullptr)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0;
    // The text is not trimmed: "TRUE" gives true, while " true" and "yes" give false.
    if (value->is_string()) {
        const QString text = JsonUtil::toQString(value->get_ref<const std::string&>());
        return text == "1" || text.toLower() == "true";
    }
    return false;
}

std::optional<UserDevice> UserDevice::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("UserDevice"));
    auto textOf = [&](std::string_view key) {
        const Json* value = r.value(key);
        return value ? JsonUtil::textOf(*value) : QString();
    };
    // A missing last_seen stays none, whereas a missing name becomes an empty text.
    UserDevice device{
        .id = textOf("id"),
        .name = textOf("name"),
        .deviceType = textOf("device_type"),
        .isCurrent = _asBool(r.value("is_current")),
        .lastSeen = r.has("last_seen") ? std::optional<QString>(textOf("last_seen")) : std::nullopt,
    };
    return r.finish(std::move(device), error);
}
