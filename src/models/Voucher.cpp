/*
 * Reads vouchers from JSON, writes them back, and works out their state for display. The reader
 * mixes lenient keys, taken as text of any kind, with strict ones whose wrong kind marks the
 * JsonRecordReader as failed; the blank id and code checks come after that. The date rules build
 * on each other: statusText asks isExpired and isExpiringSoon, and the latter rests on
 * daysUntilExpiration. They compare with the current clock, so the same voucher can change its
 * status between calls.
 */
#include "models/Voucher.h"

#include "base/NumberText.h"

#include "base/Clock.h"
#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

namespace {

// Lenient lookup: a number given as id becomes its text, and the fallback serves only when the
// reader returns no value.
QString textOr(const JsonRecordReader& r, std::string_view key, const QString& fallback)
{
    const Json* value = r.value(key);
    return value ? JsonUtil::textOf(*value) : fallback;
}

std::optional<DateTime> dateOf(const Json* value)
{
    return value ? DateTime::parseIso(JsonUtil::textOf(*value)) : std::nullopt;
}

// The first key when present must be a number; the second, when the first is absent, must
// be a floating-point number (an integer there is a type error).
std::optional<double> amount(JsonRecordReader& r, std::string_view first, std::string_view second)
{
    // The first key wins even when its value is bad; the second is not tried then. With
    // {"min_amount": 50} the reading fails, with 50.0 it gives 50, and {"min_purchase_amount": 50}
    // is judged by optionalNumber instead.
    if (r.has(first))
        return r.optionalNumber(first);
    const Json* value = r.value(second);
    if (!value)
        return std::nullopt;
    if (!value->is_number_float()) {
        // The failure is kept in the reader, so returning none here does not pass for an absent
        // amount: fromJson sees it through r.failed().
        r.failKind(second, "a floating-point number");
        return std::nullopt;
    }
    return value->get<double>();
}

} // namespace

std::optional<Voucher> Voucher::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("Voucher"));
    const Json* value = r.value("value");
    const Json* status = r.value("status");
    // The kind is tested first because get_ref throws on a JSON value that is not a string. The
    // match is exact, so "Active" does not count.
    const bool activeByStatus = status && status->is_string() && status->get_ref<const std::string&>() == "active";
    // A value that is not a number becomes 0.0 without failing. The status text decides isActive
    // only when is_active is absent. A valid_until that is present is used even if it yields no
    // date; expires_at is not consulted then.
    Voucher voucher{
        .id = textOr(r, "id", QString()),
        .code = textOr(r, "code", QString()),
        .description = textOr(r, "description", QString()),
        .type = textOr(r, "type", QStringLiteral("percentage")),
        .value = value && value->is_number() ? value->get<double>() : 0.0,
        .minAmount = amount(r, "min_purchase_amount", "min_amount"),
        .maxDiscount = amount(r, "max_discount_amount", "max_discount"),
        .usageLimit = r.optionalInteger("usage_limit"),
        .usedCount = r.integer("used_count", 0),
        .expiresAt = dateOf(r.has("valid_until") ? r.value("valid_until") : r.value("expires_at")),
        .isActive = r.has("is_active") ? r.boolean("is_active", false) : activeByStatus,
        .visibility = textOr(r, "visibility", QStringLiteral("visible")),
        .createdAt = dateOf(r.value("created_at")),
        .updatedAt = dateOf(r.value("updated_at")),
        .redeemedAt = dateOf(r.value("redeemed_at")),
    };
    // Wrong kinds take precedence: once the reader has failed, finish reports its reason and the
    // blank checks are skipped. An absent id arrives here as an empty text and is refused like "
    // ".
    if (!r.failed()) {
        // These two reasons stand alone: the vouchers tab shows them as they are.
        QString invalid;
        if (voucher.id.trimmed().isEmpty())
            invalid = QStringLiteral("Voucher ID cannot be empty");
        else if (voucher.code.trimmed().isEmpty())
            invalid = QStringLiteral("Voucher code cannot be empty");
        if (!invalid.isEmpty()) {
            if (error)
                *error = invalid;
            return std::nullopt;
        }
    }
    return r.finish(std::move(voucher), error);
}

Json Voucher::toJson() const
{
    Json json = Json::object();
    // min_amount and max_discount are the second keys that amount() accepts, and expires_at is the
    // fallback for valid_until.
    json["id"] = JsonWrite::text(id);
    json["code"] = JsonWrite::text(code);
    json["description"] = JsonWrite::text(description);
    json["type"] = JsonWrite::text(type);
    json["value"] = value;
    json["min_amount"] = JsonWrite::value(minAmount);
    json["max_discount"] = JsonWrite::value(maxDiscount);
    json["usage_limit"] = JsonWrite::value(usageLimit);
    json["used_count"] = usedCount;
    json["expires_at"] = JsonWrite::dateTime(expiresAt);
    json["is_active"] = isActive;
    json["created_at"] = JsonWrite::dateTime(createdAt);
    json["updated_at"] = JsonWrite::dateTime(updatedAt);
    return json;
}

VoucherType Voucher::voucherType() const
{
    // Derived anew from the raw text on each call, so type keeps the spelling it was read with and
    // toJson writes that back.
    return VoucherTypeExtension::fromString(type);
}

bool Voucher::isExpired() const
{
    // A voucher without an end date never expires, and one ending exactly now is not expired yet.
    return expiresAt && *expiresAt < Clock::current().now();
}

std::optional<qint64> Voucher::daysUntilExpiration() const
{
    if (!expiresAt)
        return std::nullopt;
    constexpr qint64 microsecondsPerDay = 86400LL * 1000000LL;
    // Whole days, rounded towards zero: 36 hours ahead is 129600000000 / 86400000000 = 1. A past
    // date gives a negative or zero count, which the next line lifts to 0.
    const qint64 days = Clock::current().now().microsecondsTo(*expiresAt) / microsecondsPerDay;
    return std::max<qint64>(days, 0);
}

bool Voucher::isExpiringSoon() const
{
    const auto days = daysUntilExpiration();
    return days && *days >= 1 && *days <= 7;
}

QString Voucher::statusText() const
{
    // The first matching reason wins, so an inactive voucher that has also expired reads
    // "Inactive". The limit is reached at equality: 10 uses of 10 count as used up.
    if (!isActive)
        return QStringLiteral("Inactive");
    if (isExpired())
        return QStringLiteral("Expired");
    if (usageLimit && usedCount >= *usageLimit)
        return QStringLiteral("Usage Limit Reached");
    if (isExpiringSoon())
        return QStringLiteral("Expiring Soon");
    return QStringLiteral("Active");
}

std::optional<QString> Voucher::formattedExpirationDate() const
{
    if (!expiresAt)
        return std::nullopt;
    const QDate date = expiresAt->date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString Voucher::toString() const
{
    return "Voucher{id: " + id + ", code: " + code + ", type: " + type + ", value: " + NumberText::shortestDecimal(value)
           + ", visibility: " + visibility + ", status: " + statusText() + "}";
}
