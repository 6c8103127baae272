#include "base/SecretRedaction.h"

#include <QRegularExpression>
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

QString keyAlternatives()
{
    QStringList keys;
    for (std::string_view key : secretKeys)
        keys << QRegularExpression::escape(QString::fromLatin1(key.data(), qsizetype(key.size())));
    return keys.join('|');
}

// A share link's user part is the credential: vless://<uuid>@host, hysteria2://<password>@host.
QString maskShareLinks(const QString& text)
{
    static const QRegularExpression shareLink("(\\b(?:vless|hysteria2|hy2)://)[^@\\s\"'/]+@",
                                              QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    result.replace(shareLink, QStringLiteral("\\1") + marker + '@');
    return result;
}
} // namespace

bool isSecretKey(std::string_view key)
{
    for (std::string_view secret : secretKeys)
        if (equalsIgnoringCase(key, secret))
            return true;
    return false;
}

Json redact(const Json& value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            copy[it.key()] = isSecretKey(it.key()) && !it.value().is_null() ? Json(marker) : redact(it.value());
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const Json& item : value)
            copy.push_back(redact(item));
        return copy;
    }
    if (value.is_string())
        return Json(JsonUtil::toStd(maskShareLinks(JsonUtil::toQString(value.get<std::string>()))));
    return value;
}

QString redactText(const QString& text)
{
    static const QRegularExpression quoted(
        "(\"(?:" + keyAlternatives() + ")\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)",
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pair("(\\b(?:" + keyAlternatives() + ")=)[^&\\s]+",
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer("(\\bBearer\\s+)\\S+", QRegularExpression::CaseInsensitiveOption);
    QString result = maskShareLinks(text);
    result.replace(quoted, QStringLiteral("\\1\"") + marker + '"');
    result.replace(pair, QStringLiteral("\\1") + marker);
    result.replace(bearer, QStringLiteral("\\1") + marker);
    return result;
}

QString loggableBody(const QString& body)
{
    if (std::optional<Json> document = JsonUtil::parse(JsonUtil::toStd(body)))
        return JsonUtil::toQString(JsonUtil::dump(redact(*document)));
    return redactText(body);
}

} // namespace SecretRedaction
