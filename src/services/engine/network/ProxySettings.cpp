/*
 * Converts a saved copy of the system proxy settings to and from JSON and works out what a restore
 * has to write. Values are held twice, as exact registry data and as the meaning read from it, and
 * restoreValues uses the meaning only when no exact data exists at all. valueNames sets both the
 * restore order and the names fromJson accepts. Nothing here touches the registry itself.
 */
#include "services/engine/network/ProxySettings.h"

namespace {

template <typename T>
Json valueOrNull(const std::optional<T>& value)
{
    // An unset value is still written, as null, because fromJson rejects a record whose key is
    // missing.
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

const QStringList& ProxySettings::valueNames()
{
    // ProxyServer last: while it still names our loopback port the proxy is provably ours, so a
    // write-back cut short anywhere leaves what it has not written yet provably ours too.
    static const QStringList names{QStringLiteral("ProxyEnable"), QStringLiteral("AutoConfigURL"), QStringLiteral("ProxyOverride"),
                                   QStringLiteral("ProxyServer")};
    return names;
}

QList<std::pair<QString, std::optional<ProxySettings::Value>>> ProxySettings::restoreValues() const
{
    QList<std::pair<QString, std::optional<Value>>> values;
    // Relies on ProxyEnable being first in valueNames; the three texts below must follow in that
    // list's order too.
    const QString enableName = valueNames().at(0);
    // If exact holds only ProxyServer, ProxyEnable was absent and goes back as 0, even if
    // proxyEnable says 1. The number counts only when exact is empty.
    if (exact.contains(enableName))
        values.append({enableName, exact.value(enableName)});
    else
        values.append({enableName, Value{QStringLiteral("REG_DWORD"), QString::number(exact.isEmpty() ? proxyEnable.value_or(0) : 0)}});
    const QList<std::pair<QString, std::optional<QString>>> texts{
        {QStringLiteral("AutoConfigURL"), autoConfigUrl}, {QStringLiteral("ProxyOverride"), proxyOverride},
        {QStringLiteral("ProxyServer"), proxyServer}};
    // An empty text from an older record becomes a deletion, while an empty value held in exact is
    // written back as it was.
    for (const auto& [name, text] : texts) {
        if (exact.contains(name))
            values.append({name, exact.value(name)});
        else if (exact.isEmpty() && text && !text->isEmpty())
            values.append({name, Value{QStringLiteral("REG_SZ"), *text}});
        else
            values.append({name, std::nullopt});
    }
    return values;
}

Json ProxySettings::toJson() const
{
    Json object = Json::object();
    object["ProxyEnable"] = valueOrNull(proxyEnable);
    object["ProxyServer"] = valueOrNull(proxyServer);
    object["AutoConfigURL"] = valueOrNull(autoConfigUrl);
    object["ProxyOverride"] = valueOrNull(proxyOverride);
    Json values = Json::object();
    for (auto it = exact.cbegin(); it != exact.cend(); ++it)
        values[JsonUtil::toStd(it.key())] = Json{{"type", JsonUtil::toStd(it.value().type)}, {"data", JsonUtil::toStd(it.value().data)}};
    // Written even when empty; fromJson then yields the same result as for a record without this
    // key.
    object["exact"] = values;
    return object;
}

std::optional<ProxySettings> ProxySettings::fromJson(const Json& object)
{
    if (!object.is_object() || !object.contains("ProxyEnable"))
        return std::nullopt;
    ProxySettings settings;
    const JsonUtil::FieldRead<qint64> enable = JsonUtil::readInteger(object, "ProxyEnable");
    // A DWORD spans 0 to 4294967295, so -1 or 4294967296 rejects the record. Null passes and means
    // absent.
    if (enable.wrongKind() || (enable.ok() && (enable.value < 0 || enable.value > 0xFFFFFFFFll)))
        return std::nullopt;
    settings.proxyEnable = enable.optional();
    // One unreadable text rejects the whole record, so a restore never works from half of one.
    if (!readText(object, "ProxyServer", settings.proxyServer) || !readText(object, "AutoConfigURL", settings.autoConfigUrl)
        || !readText(object, "ProxyOverride", settings.proxyOverride))
        return std::nullopt;
    // Records of older runs have no exact values.
    if (const Json* values = JsonUtil::find(object, "exact")) {
        if (!values->is_object())
            return std::nullopt;
        for (const auto& [name, value] : values->items()) {
            const JsonUtil::FieldRead<QString> type = JsonUtil::readText(value, "type");
            const JsonUtil::FieldRead<QString> data = JsonUtil::readText(value, "data");
            const QString valueName = JsonUtil::toQString(name);
            // An unknown name must not get in: it would make exact non-empty and so stop
            // restoreValues from using the number and texts. Null data is accepted as empty text,
            // but a type is required.
            if (!type.ok() || type.value.isEmpty() || data.wrongKind() || !valueNames().contains(valueName))
                return std::nullopt;
            settings.exact.insert(valueName, Value{type.value, data.ok() ? data.value : QString()});
        }
    }
    return settings;
}
