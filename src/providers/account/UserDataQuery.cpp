/*
 * Turns a user into form query text and back. On the way out, each JSON value is flattened to text
 * and percent-encoded; on the way in, the text alone no longer tells its kind, so readBack picks
 * the kind from the key. Values that cannot be read mostly fall back to a default or are left out,
 * and decode throws only when User::fromJson rejects the rebuilt object.
 */
#include "providers/account/UserDataQuery.h"

#include "base/NumberText.h"
#include "models/User.h"

#include <QSet>
#include <QUrl>
#include <cmath>
#include <stdexcept>

namespace {

QString textForm(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_float:
        return NumberText::shortestDecimal(value.get<double>());
    case Json::value_t::array: {
        QStringList items;
        for (const Json& item : value)
            items.append(textForm(item));
        return '[' + items.join(QStringLiteral(", ")) + ']';
    }
    default:
        return JsonUtil::textOf(value);
    }
}

QString formEncode(const QString& text)
{
    // Spaces are exempt from percent-encoding and then become '+'. A real '+' is already "%2B" by
    // that time, so "a+b c" gives "a%2Bb+c".
    QByteArray encoded = QUrl::toPercentEncoding(text, " ");
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

QString formDecode(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // This has to come before percent-decoding; the other way round, a "%2B" would end up as a
    // space.
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

const QSet<QString>& dateKeys()
{
    static const QSet<QString> keys{"created_at", "updated_at", "subscription_expiry", "last_checkin_date",
                                    "free_time_granted_at"};
    return keys;
}

const QSet<QString>& integerKeys()
{
    // A new integer field of the user must be listed here, otherwise readBack returns it as a
    // string.
    static const QSet<QString> keys{"days_left",       "max_devices",       "daily_time_limit",
                                    "daily_time_used", "free_time_remaining", "checkin_streak",
                                    "monthly_data_used", "monthly_data_limit", "throttled_speed_kbps"};
    return keys;
}

Json idList(const QString& text)
{
    Json ids = Json::array();
    // "null" and "[]" both give an empty array, so the key stays in the object.
    if (text == QLatin1String("null"))
        return ids;
    QString inner = text.trimmed();
    if (inner.startsWith('['))
        inner.remove(0, 1);
    if (inner.endsWith(']'))
        inner.chop(1);
    for (const QString& piece : inner.split(','))
        if (const QString id = piece.trimmed(); !id.isEmpty())
            ids.push_back(JsonUtil::toStd(id));
    return ids;
}

// The JSON value of one field, or null when the field is to be left out.
Json readBack(const QString& key, const QString& text)
{
    if (dateKeys().contains(key))
        return text.isEmpty() || text == QLatin1String("null") ? Json() : Json(JsonUtil::toStd(text));
    if (integerKeys().contains(key)) {
        bool ok = false;
        const qint64 value = text.trimmed().toLongLong(&ok);
        // Unreadable text, "null" included, counts as 0 instead of failing the whole user.
        return Json(std::int64_t(ok ? value : 0));
    }
    if (key == QLatin1String("zuno_balance") || key == QLatin1String("zuno_rate")) {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        return Json(ok && std::isfinite(value) ? value : 0.0);
    }
    if (key == QLatin1String("is_active") || key == QLatin1String("speed_throttled"))
        return Json(text.toLower() == QLatin1String("true"));
    if (key == QLatin1String("device_ids"))
        return idList(text);
    // An empty text is kept here as an empty string, unlike the dates above, where it drops the
    // field.
    if (key == QLatin1String("profile_image") || key == QLatin1String("current_device_id"))
        return text == QLatin1String("null") ? Json() : Json(JsonUtil::toStd(text));
    return Json(JsonUtil::toStd(text));
}

} // namespace

namespace UserDataQuery {

QString encode(const User& user)
{
    const Json fields = user.toJson();
    QStringList pairs;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        pairs.append(formEncode(JsonUtil::toQString(it.key())) + '=' + formEncode(textForm(it.value())));
    return pairs.join('&');
}

Json decodeToJson(const QString& query)
{
    Json object = Json::object();
    for (const QString& pair : query.split('&', Qt::SkipEmptyParts)) {
        // The first '=' separates key and value; a piece without one is a key with empty text.
        const qsizetype equals = pair.indexOf('=');
        const QString key = formDecode(equals < 0 ? pair : pair.left(equals));
        const QString text = equals < 0 ? QString() : formDecode(pair.mid(equals + 1));
        const Json value = readBack(key, text);
        // A null is left out, so "created_at=null&days_left=3" gives an object with days_left
        // alone. When a key comes twice, the later value that is not null wins.
        if (!value.is_null())
            object[JsonUtil::toStd(key)] = value;
    }
    return object;
}

User decode(const QString& query)
{
    QString error;
    std::optional<User> user = User::fromJson(decodeToJson(query), &error);
    if (!user)
        throw std::runtime_error(("the stored user data cannot be read: " + error).toStdString());
    return std::move(*user);
}

} // namespace UserDataQuery
