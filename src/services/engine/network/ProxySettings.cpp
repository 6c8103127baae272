#include "services/engine/network/ProxySettings.h"

namespace {

template <typename T>
Json valueOrNull(const std::optional<T>& value)
{
    if (!value)
        return nullptr;
    if constexpr (std::is_same_v<T, QString>)
        return JsonUtil::toStd(*value);
    else
        return *value;
}

// Present and null is absent; a missing key or another kind makes the record unreadable.
bool readText(const Json& object, std::string_view key, std::optional<QString>& out)
{
    if (!object.contains(key))
        return false;
    const JsonUtil::FieldRead<QString> read = JsonUtil::readText(object, key);
    if (read.wrongKind())
        return false;
    out = read.optional();
    return true;
}

} // namespace

Json ProxySettings::toJson() const
{
    Json object = Json::object();
    object["ProxyEnable"] = valueOrNull(proxyEnable);
    object["ProxyServer"] = valueOrNull(proxyServer);
    object["AutoConfigURL"] = valueOrNull(autoConfigUrl);
    object["ProxyOverride"] = valueOrNull(proxyOverride);
    return object;
}

std::optional<ProxySettings> ProxySettings::fromJson(const Json& object)
{
    if (!object.is_object() || !object.contains("ProxyEnable"))
        return std::nullopt;
    ProxySettings settings;
    const JsonUtil::FieldRead<qint64> enable = JsonUtil::readInteger(object, "ProxyEnable");
    if (enable.wrongKind() || (enable.ok() && (enable.value < 0 || enable.value > 0xFFFFFFFFll)))
        return std::nullopt;
    settings.proxyEnable = enable.optional();
    if (!readText(object, "ProxyServer", settings.proxyServer) || !readText(object, "AutoConfigURL", settings.autoConfigUrl)
        || !readText(object, "ProxyOverride", settings.proxyOverride))
        return std::nullopt;
    return settings;
}
