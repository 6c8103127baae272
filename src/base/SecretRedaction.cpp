/*
 * Makes a body or loose text fit for a log by masking its credentials. JSON is walked as a tree
 * and masked by key, and the strings left over are still searched for share links. Text that does
 * not parse goes to the scanner, which calls back into isSecretKey, so both routes share one key
 * list.
 */
#include "base/SecretRedaction.h"

#include "base/SecretTextScanner.h"

#include <array>
#include <cctype>

namespace SecretRedaction {

namespace {
// "vless_url" is a share link that carries the user id; "ovpn_config" may carry inline keys.
constexpr std::array<std::string_view, 14> secretKeys{
    "token",        "access_token", "refresh_token", "user_token",        "password",       "new_password",
    "current_password", "vless_uuid", "uuid",        "hysteria2_password", "two_factor_secret", "secret",
    "vless_url",    "ovpn_config"};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A share link's user part is the credential: vless://<uuid>@host, hysteria2://<password>@host.
QString maskShareLinks(const QString& text)
{
    return SecretTextScanner::maskShareLinks(text);
}
} // namespace

bool isSecretKey(std::string_view key)
{
    // The whole key has to match: "Password" is secret, "password_hint" is not.
    for (std::string_view secret : secretKeys)
        if (equalsIgnoringCase(key, secret))
            return true;
    return false;
}

namespace {
// Parsed documents are never deeper than the parse limit; anything deeper was built by code
// and is hidden whole rather than walked.
Json redactAt(const Json& value, std::size_t depth)
{
    // The root is depth 0. Scalars pass at any depth, since they cannot recurse further.
    if ((value.is_object() || value.is_array()) && depth >= JsonUtil::maxDepth)
        return Json(marker);
    if (value.is_object()) {
        Json copy = Json::object();
        // A null stays null, so the log still shows that no secret was set. Any other value under
        // a secret key, even a whole object, becomes the marker without being walked.
        for (auto it = value.begin(); it != value.end(); ++it)
            copy[it.key()] =
                isSecretKey(it.key()) && !it.value().is_null() ? Json(marker) : redactAt(it.value(), depth + 1);
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const Json& item : value)
            copy.push_back(redactAt(item, depth + 1));
        return copy;
    }
    if (value.is_string())
        return Json(JsonUtil::toStd(maskShareLinks(JsonUtil::toQString(value.get<std::string>()))));
    return value;
}
} // namespace

Json redact(const Json& value)
{
    return redactAt(value, 0);
}

QString redactText(const QString& text)
{
    if (std::optional<QString> masked = SecretTextScanner::maskSecrets(text))
        return *masked;
    return QStringLiteral("%1 (%2 characters)").arg(QLatin1String(marker)).arg(text.size());
}

QString loggableBody(const QString& body)
{
    const std::optional<Json> document = JsonUtil::parse(JsonUtil::toStd(body));
    // The pointer leads into the local document, which outlives the call.
    return loggableBody(body, document ? &*document : nullptr);
}

QString loggableBody(const QString& body, const Json* parsed)
{
    if (parsed)
        return JsonUtil::toQString(JsonUtil::dump(redact(*parsed)));
    return redactText(body);
}

} // namespace SecretRedaction
