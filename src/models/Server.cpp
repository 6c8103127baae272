/*
 * Converts one VPN node between JSON and the Server aggregate, and derives display and connection
 * values from its fields. fromJson reads through a JsonRecordReader: premium state, speed limits
 * and load are worked out first because they depend on several keys or extra checks, then the
 * aggregate is filled in one expression and handed to the reader's finish. The private parsers
 * give nothing for a value they cannot read, which lets fromJson pick a fallback instead of
 * failing the record. toJson writes the settled values under the keys that fromJson tries first.
 * The remaining methods only read the fields, and copyWith changes a copy.
 */
#include "models/Server.h"

#include "base/Console.h"
#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

#include <cmath>

namespace {

// A raw value as it goes into a console line: scalars as their text, nested values only by
// kind (a raw entry may hold anything), control characters blanked so a line stays a line.
QString consoleText(const Json* value)
{
    // A null pointer still prints a word, so the console line shows that the key gave nothing.
    if (value == nullptr)
        return QStringLiteral("null");
    // Tested before textOf, so the content of a nested value never reaches the console.
    if (value->is_object() || value->is_array())
        return QStringLiteral("<%1>").arg(QLatin1String(JsonRecordReader::kindName(*value)));
    QString text = JsonUtil::textOf(*value);
    // Changes the text in place. A line feed is a control character, but the Unicode line and
    // paragraph separators belong to other categories and need their own tests.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = ' ';
    return text;
}

// Lowers a limit to the premium cap and never raises one: 100 becomes 40, 25 stays 25. Nothing
// stays nothing, so a server without a limit does not gain one.
std::optional<qint64> capped(std::optional<qint64> limit)
{
    if (limit && *limit > Server::premiumSpeedCapMbps)
        return Server::premiumSpeedCapMbps;
    return limit;
}

} // namespace

// Absent, null and unreadable values all give nothing, so the caller's value_or supplies the
// default for each of these cases.
std::optional<qint64> Server::_parseInt(const Json* value)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return JsonUtil::parseInteger(*value);
}

// Takes a JSON number as it is and a text after trimming. Other kinds, such as a boolean or an
// array, give nothing.
std::optional<double> Server::_parseDouble(const Json* value)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (!value->is_string())
        return std::nullopt;
    const QString text = JsonUtil::toQString(value->get_ref<const std::string&>()).trimmed();
    const QString lower = text.toLower();
    if (lower == "infinity" || lower == "+infinity")
        return INFINITY;
    if (lower == "-infinity")
        return -INFINITY;
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    // An overflowing text still reads as a number, one that is not finite.
    if (ok || std::isinf(parsed))
        return parsed;
    return std::nullopt;
}

std::optional<bool> Server::_parseBool(const Json* value)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return JsonUtil::parseBoolean(*value);
}

// A problem noted with r.fail does not stop the reading: the remaining fields are still read, and
// finish decides at the end between the record and nothing.
std::optional<Server> Server::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("Server"));
    const QString nameText = consoleText(r.value("name"));
    const Json* isPremiumValue = r.value("is_premium");

    // Logs the raw values before they are interpreted. The second console line gives the outcome,
    // so the two together show how the flag was decided.
    Console::log(QStringLiteral("Server.fromJson"),
                 nameText + ": premium=" + consoleText(r.value("premium")) + ", is_premium=" + consoleText(isPremiumValue));

    // The choice between the two keys is made by presence, not by readability. If is_premium is
    // there but unreadable, the result is false even when premium says true.
    bool premium = (isPremiumValue ? _parseBool(isPremiumValue) : _parseBool(r.value("premium"))).value_or(false);
    const Json* vpnTypeValue = r.value("vpn_type");
    const QString vpnTypeText = vpnTypeValue ? JsonUtil::textOf(*vpnTypeValue) : QStringLiteral("openvpn");
    // The hysteria2 type makes a server premium whatever the flags say. This has to happen before
    // the speed limits are handled: with is_premium false and a limit of 100, such a server ends
    // up premium with a limit of 40.
    if (vpnTypeText.toLower() == "hysteria2")
        premium = true;

    Console::log(QStringLiteral("Server.fromJson"),
                 nameText + ": Parsed isPremium=" + (premium ? QStringLiteral("true") : QStringLiteral("false")));

    // Tries the snake_case key, then the camelCase one. Unlike the premium flag, an unreadable
    // first value also leads to the second key.
    auto firstInt = [&](std::string_view key, std::string_view alternative) {
        const auto first = _parseInt(r.value(key));
        return first ? first : _parseInt(r.value(alternative));
    };
    std::optional<qint64> defaultSpeedLimit = firstInt("default_speed_limit", "defaultSpeedLimit");
    std::optional<qint64> reducedSpeedLimit = firstInt("reduced_speed_limit", "reducedSpeedLimit");
    // Only premium servers are capped; others keep the limits as they were read.
    if (premium) {
        defaultSpeedLimit = capped(defaultSpeedLimit);
        reducedSpeedLimit = capped(reducedSpeedLimit);
    }

    qint64 load = 0;
    // A missing or unreadable load stays 0. An infinite one fails the whole record, and a finite
    // one is rounded, so 42.6 becomes 43; if the rounding gives no integer, the load is 0.
    if (const auto loadValue = _parseDouble(r.value("load"))) {
        if (!std::isfinite(*loadValue))
            r.fail(QStringLiteral("\"load\" is not a finite number"));
        else
            load = JsonUtil::roundToInteger(*loadValue).value_or(0);
    }

    // For counts and ports where a bad value should not cost the whole record: whatever _parseInt
    // cannot read takes the fallback, so an unreadable port becomes 1194.
    auto lenientInt = [&](std::string_view key, qint64 fallback) { return _parseInt(r.value(key)).value_or(fallback); };

    // Designated initializers must follow the declaration order in the struct, so a new field goes
    // at the same position in both. The id is taken as text, which turns a numeric 7 into "7". An
    // icon_url that is present wins over flag_url; either one lands in flagUrl.
    Server s{
        .id = r.has("id") ? JsonUtil::textOf(*r.value("id")) : QString(),
        .name = r.text("name"),
        .location = r.text("location"),
        .countryCode = r.text("country_code"),
        .city = r.text("city"),
        .country = r.text("country"),
        .host = r.text("host"),
        .port = lenientInt("port", 1194),
        .protocol = r.text("protocol", QStringLiteral("OpenVPN")),
        .isActive = r.boolean("is_active", true),
        .isFavorite = r.boolean("is_favorite", false),
        .ping = lenientInt("ping", 0),
        .load = load,
        .isPremium = premium,
        .flagUrl = r.has("icon_url") ? r.optionalText("icon_url") : r.optionalText("flag_url"),
        .latitude = r.optionalNumber("latitude"),
        .longitude = r.optionalNumber("longitude"),
        .username = r.optionalText("username"),
        .password = r.optionalText("password"),
        .ovpnConfig = r.optionalText("ovpn_config"),
        .lastConnected = r.optionalIsoDateTime("last_connected"),
        .connectionCount = lenientInt("connection_count", 0),
        .vpnType = r.optionalText("vpn_type").value_or(QStringLiteral("openvpn")),
        .vlessUuid = r.optionalText("vless_uuid"),
        .vlessPublicKey = r.optionalText("vless_public_key"),
        .vlessShortId = r.optionalText("vless_short_id"),
        .vlessSni = r.optionalText("vless_sni"),
        .vlessFlow = r.optionalText("vless_flow"),
        .vlessUrl = r.optionalText("vless_url"),
        .nameCn = r.optionalText("name_cn"),
        .activeConnections = lenientInt("active_connections", 0),
        .maxConnections = lenientInt("max_connections", 200),
        .defaultSpeedLimit = defaultSpeedLimit,
        .reducedSpeedLimit = reducedSpeedLimit,
        .speedLimitThresholdGb = firstInt("speed_limit_threshold_gb", "speedLimitThresholdGb"),
        .regionOnlineCount = lenientInt("region_online_count", 0),
        .regionTotalConnections = lenientInt("region_total_connections", 0),
        .vlessTransport = r.optionalText("vless_transport").value_or(QStringLiteral("tcp")),
        .vlessWsPath = r.optionalText("vless_ws_path"),
        .vlessWsHost = r.optionalText("vless_ws_host"),
        .xhttpPath = r.optionalText("xhttp_path"),
        .xhttpHost = r.optionalText("xhttp_host"),
        .hysteria2Password = r.optionalText("hysteria2_password"),
        .hysteria2Port = _parseInt(r.value("hysteria2_port")),
        .hysteria2Sni = r.optionalText("hysteria2_sni"),
        .hysteria2UpMbps = _parseInt(r.value("hysteria2_up_mbps")),
        .hysteria2DownMbps = _parseInt(r.value("hysteria2_down_mbps")),
        .hysteria2PortRange = r.optionalText("hysteria2_port_range"),
    };
    return r.finish(std::move(s), error);
}

// Writes the settled state, not the input: the premium decision goes out as is_premium and an
// icon_url comes back as flag_url. The map includes the credential fields with their values, so it
// must be kept out of console lines.
Json Server::toJson() const
{
    Json json = Json::object();
    json["id"] = JsonWrite::text(id);
    json["name"] = JsonWrite::text(name);
    json["location"] = JsonWrite::text(location);
    json["country_code"] = JsonWrite::text(countryCode);
    json["city"] = JsonWrite::text(city);
    json["country"] = JsonWrite::text(country);
    json["host"] = JsonWrite::text(host);
    json["port"] = port;
    json["protocol"] = JsonWrite::text(protocol);
    json["is_active"] = isActive;
    json["is_favorite"] = isFavorite;
    json["ping"] = ping;
    json["load"] = load;
    json["is_premium"] = isPremium;
    json["flag_url"] = JsonWrite::text(flagUrl);
    json["latitude"] = JsonWrite::value(latitude);
    json["longitude"] = JsonWrite::value(longitude);
    json["username"] = JsonWrite::text(username);
    json["password"] = JsonWrite::text(password);
    json["ovpn_config"] = JsonWrite::text(ovpnConfig);
    json["last_connected"] = JsonWrite::dateTime(lastConnected);
    json["connection_count"] = connectionCount;
    json["vpn_type"] = JsonWrite::text(vpnType);
    json["vless_uuid"] = JsonWrite::text(vlessUuid);
    json["vless_public_key"] = JsonWrite::text(vlessPublicKey);
    json["vless_short_id"] = JsonWrite::text(vlessShortId);
    json["vless_sni"] = JsonWrite::text(vlessSni);
    json["vless_flow"] = JsonWrite::text(vlessFlow);
    json["vless_url"] = JsonWrite::text(vlessUrl);
    json["vless_transport"] = JsonWrite::text(vlessTransport);
    json["vless_ws_path"] = JsonWrite::text(vlessWsPath);
    json["vless_ws_host"] = JsonWrite::text(vlessWsHost);
    json["xhttp_path"] = JsonWrite::text(xhttpPath);
    json["xhttp_host"] = JsonWrite::text(xhttpHost);
    json["hysteria2_password"] = JsonWrite::text(hysteria2Password);
    json["hysteria2_port"] = JsonWrite::value(hysteria2Port);
    json["hysteria2_sni"] = JsonWrite::text(hysteria2Sni);
    json["hysteria2_up_mbps"] = JsonWrite::value(hysteria2UpMbps);
    json["hysteria2_down_mbps"] = JsonWrite::value(hysteria2DownMbps);
    json["hysteria2_port_range"] = JsonWrite::text(hysteria2PortRange);
    json["name_cn"] = JsonWrite::text(nameCn);
    json["active_connections"] = activeConnections;
    json["max_connections"] = maxConnections;
    // Written as held. The premium cap is applied by fromJson and not here, so a higher limit on a
    // Server built by hand is lowered only when the map is read back.
    json["default_speed_limit"] = JsonWrite::value(defaultSpeedLimit);
    json["reduced_speed_limit"] = JsonWrite::value(reducedSpeedLimit);
    json["speed_limit_threshold_gb"] = JsonWrite::value(speedLimitThresholdGb);
    json["region_online_count"] = regionOnlineCount;
    json["region_total_connections"] = regionTotalConnections;
    return json;
}

// A change without a value means "keep the field".
Server Server::copyWith(const Changes& changes) const
{
    Server copy = *this;
    if (changes.activeConnections)
        copy.activeConnections = *changes.activeConnections;
    if (changes.maxConnections)
        copy.maxConnections = *changes.maxConnections;
    // Since nothing means "keep", an existing flagUrl or nameCn can be replaced but not reset to
    // nothing. An empty string counts as a given value and does replace it.
    if (changes.flagUrl)
        copy.flagUrl = changes.flagUrl;
    if (changes.nameCn)
        copy.nameCn = changes.nameCn;
    return copy;
}

// Ignores letter case, as fromJson does when it forces premium. A server without a vpnType is
// neither this nor VLESS.
bool Server::isHysteria2() const
{
    return vpnType && vpnType->toLower() == "hysteria2";
}

bool Server::isVless() const
{
    return vpnType && vpnType->toLower() == "vless";
}

// The vpnType decides first, and the stored protocol text is used only for the other types. A
// VLESS server with transport "ws" reads "VLESS + Reality (WS)".
QString Server::displayProtocol() const
{
    if (isHysteria2())
        return QStringLiteral("Hysteria 2 (UDP/QUIC)");
    // A Server built in code may have no transport; it is shown as TCP, the value fromJson would
    // fill in.
    if (isVless())
        return "VLESS + Reality (" + vlessTransport.value_or(QStringLiteral("tcp")).toUpper() + ")";
    return protocol;
}

// An empty SNI counts as not given, and the host name takes its place.
QString Server::effectiveHysteria2Sni() const
{
    return (hysteria2Sni && !hysteria2Sni->isEmpty()) ? *hysteria2Sni : host;
}

// A port below 1 counts as not given: hysteria2Port 0 with port 443 gives 443.
qint64 Server::effectiveHysteria2Port() const
{
    return (hysteria2Port && *hysteria2Port >= 1) ? *hysteria2Port : port;
}

// Lower case because the file names are formed that way: "JP" gives "assets/flags/jp.png".
QString Server::flagImagePath() const
{
    return "assets/flags/" + countryCode.toLower() + ".png";
}

// Only the language is compared, so each Chinese locale gets nameCn whatever its region. A missing
// or empty nameCn falls back to name.
QString Server::getLocalizedName(const QLocale& locale) const
{
    if (QLocale::languageToCode(locale.language()) == "zh" && nameCn && !nameCn->isEmpty())
        return *nameCn;
    return name;
}

QString Server::toString() const
{
    // One arg call with all the values fills the places in a single pass, so a server name that
    // itself contains "%3" is left as it is. Chained calls would replace it.
    return QStringLiteral("Server(id: %1, name: %2, location: %3, ping: %4, load: %5)")
        .arg(id, name, location, QString::number(ping), QString::number(load));
}
