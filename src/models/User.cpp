/*
 * Reads an account record from JSON, writes it back, and answers questions about plan, check-in
 * and remaining time. fromJson settles the values that depend on several keys (throttling, active
 * state, expiry) before or while it fills the aggregate. Dates go through helpers that differ in
 * what they do with unreadable text: some give nothing, others the current time. The plan
 * questions look at subscriptionPlan, while updateForUserGroup works from the group name and sets
 * the limits that belong to it. Time-dependent answers take the present from Clock::current().
 */
#include "models/User.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

#include <limits>

namespace {

// Far enough for any real date; beyond it a millisecond count is treated as no date instead
// of overflowing the microsecond clock.
constexpr qint64 maxEpochMilliseconds = 8640000000000000LL;

// Zero and negative counts mean no date, so an expiry sent as 0 does not become a day in 1970.
std::optional<DateTime> fromEpochMilliseconds(qint64 milliseconds)
{
    if (milliseconds < 1 || milliseconds > maxEpochMilliseconds)
        return std::nullopt;
    return DateTime::fromMillisecondsSinceEpoch(milliseconds);
}

std::optional<DateTime> epochMillisecondsFromText(const QString& text)
{
    bool ok = false;
    const qint64 milliseconds = text.toLongLong(&ok, 10);
    return ok ? fromEpochMilliseconds(milliseconds) : std::nullopt;
}

// The first key that is present decides, in the order subscription_expiry, expiryDate, expires_at.
// If its value is unreadable, the later keys are not tried.
std::optional<DateTime> readExpiry(const JsonRecordReader& r)
{
    if (const Json* value = r.value("subscription_expiry")) {
        const QString text = JsonUtil::textOf(*value);
        // ISO text is tried first, then a plain millisecond count such as "1700000000000".
        if (const auto parsed = DateTime::parseIso(text))
            return parsed;
        return epochMillisecondsFromText(text);
    }
    if (const Json* value = r.value("expiryDate")) {
        // Only an integer or a text is taken as milliseconds; a fractional number or another kind
        // gives no expiry.
        if (value->is_number_integer()) {
            const auto milliseconds = JsonUtil::parseInteger(*value);
            return milliseconds ? fromEpochMilliseconds(*milliseconds) : std::nullopt;
        }
        if (value->is_string())
            return epochMillisecondsFromText(JsonUtil::textOf(*value));
        return std::nullopt;
    }
    // Differs from the two keys above: _parseDateTime has no failure result, so unreadable text
    // gives the current time and not nothing.
    if (const Json* value = r.value("expires_at"))
        return User::_parseDateTime(JsonUtil::textOf(*value));
    return std::nullopt;
}

// Nothing comes back only when the reader has no text for the key. Text that is there but
// unreadable becomes the current time.
std::optional<DateTime> lenientDate(JsonRecordReader& r, std::string_view key)
{
    const auto text = r.optionalText(key);
    return text ? std::optional<DateTime>(User::_parseDateTime(*text)) : std::nullopt;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Addition overflows only when both numbers have the same sign, so the sign of b tells which
    // end of the range to return: the maximum plus 1 stays the maximum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

// Always gives a date, with the current time as the last resort. Callers that must tell bad text
// from good use DateTime::parseIso directly.
DateTime User::_parseDateTime(const QString& text)
{
    if (const auto parsed = DateTime::parseIso(text))
        return *parsed;
    // Accepts a space between date and time by replacing the first one: "2024-05-01 10:00:00" is
    // retried as "2024-05-01T10:00:00".
    if (text.contains(' ') && !text.contains('T')) {
        QString retry = text;
        retry[retry.indexOf(' ')] = 'T';
        if (const auto parsed = DateTime::parseIso(retry))
            return *parsed;
    }
    return Clock::current().now();
}

std::optional<User> User::fromJson(const Json& object, QString* error)
{
    JsonRecordReader r(object, QStringLiteral("User"));
    // Read once, so a record lacking both created_at and updated_at gets the same instant for
    // both.
    const DateTime now = Clock::current().now();

    const QString group = r.text("user_group", QStringLiteral("free"));
    bool throttled = false;
    // The starting value depends on the group, in any letter case: 5000 for free, 0 for the rest.
    // It stands unless both throttling keys are present.
    qint64 throttledKbps = group.toLower() == "free" ? 5000 : 0;
    const Json* throttledValue = r.value("speed_throttled");
    const Json* kbpsValue = r.value("throttled_speed_kbps");
    // The two keys count only as a pair; one without the other is ignored.
    if (throttledValue && kbpsValue) {
        throttled = throttledValue->is_boolean() && throttledValue->get<bool>();
        std::optional<qint64> kbps;
        if (kbpsValue->is_number_integer())
            kbps = JsonUtil::parseInteger(*kbpsValue);
        // A value that is not an integer number gets a second try as text, so "3000" gives 3000.
        if (!kbps) {
            bool ok = false;
            const qint64 fromText = JsonUtil::textOf(*kbpsValue).toLongLong(&ok, 10);
            if (ok)
                kbps = fromText;
        }
        // With both keys present, an unreadable speed becomes 5000 for every group, not the
        // group's starting value.
        throttledKbps = kbps.value_or(5000);
    }

    const Json* status = r.value("status");
    const Json* activeFlag = r.value("is_active");
    // Either sign is enough: status "active" wins even if is_active is false. The status must
    // match exactly, and is_active must be a real boolean.
    const bool active = (status && status->is_string() && status->get_ref<const std::string&>() == "active")
                        || (activeFlag && activeFlag->is_boolean() && activeFlag->get<bool>());

    // A plan key that is present wins over subscription_plan. As with the dates above, absent
    // creation and update times fall back to now.
    User user{
        .id = r.has("id") ? JsonUtil::textOf(*r.value("id")) : QString(),
        .email = r.text("email"),
        .name = r.text("name"),
        .profileImage = r.optionalText("profile_image"),
        .subscriptionPlan = r.has("plan") ? r.text("plan") : r.text("subscription_plan", QStringLiteral("Free")),
        .subscriptionExpiry = readExpiry(r),
        .daysLeft = r.integer("days_left", 0),
        .isActive = active,
        .createdAt = lenientDate(r, "created_at").value_or(now),
        .updatedAt = lenientDate(r, "updated_at").value_or(now),
        .deviceIds = r.textList("device_ids"),
        .maxDevices = r.integer("max_devices", 1),
        .currentDeviceId = r.optionalText("current_device_id"),
        .userGroup = group,
        .dailyTimeLimit = r.integer("daily_time_limit", 0),
        .dailyTimeUsed = r.integer("daily_time_used", 0),
        .freeTimeRemaining = r.integer("free_time_remaining", 0),
        .speedThrottled = throttled,
        .lastCheckinDate = lenientDate(r, "last_checkin_date"),
        .checkinStreak = r.integer("checkin_streak", 0),
        .zunoBalance = r.number("zuno_balance", 0.0),
        .monthlyDataUsed = r.integer("monthly_data_used", 0),
        .monthlyDataLimit = r.integer("monthly_data_limit", fiveGiB),
        .zunoRate = r.number("zuno_rate", 0.1),
        .throttledSpeedKbps = throttledKbps,
        .freeTimeGrantedAt = lenientDate(r, "free_time_granted_at"),
    };
    return r.finish(std::move(user), error);
}

// The plan goes out as subscription_plan, whichever key it came from. Both throttling keys are
// written together, which fromJson needs in order to restore either of them.
Json User::toJson() const
{
    Json json = Json::object();
    json["id"] = JsonWrite::text(id);
    json["email"] = JsonWrite::text(email);
    json["name"] = JsonWrite::text(name);
    json["profile_image"] = JsonWrite::text(profileImage);
    json["subscription_plan"] = JsonWrite::text(subscriptionPlan);
    json["subscription_expiry"] = JsonWrite::dateTime(subscriptionExpiry);
    json["days_left"] = daysLeft;
    json["is_active"] = isActive;
    json["created_at"] = JsonWrite::dateTime(createdAt);
    json["updated_at"] = JsonWrite::dateTime(updatedAt);
    json["device_ids"] = JsonWrite::textList(deviceIds);
    json["max_devices"] = maxDevices;
    json["current_device_id"] = JsonWrite::text(currentDeviceId);
    json["user_group"] = JsonWrite::text(userGroup);
    json["daily_time_limit"] = dailyTimeLimit;
    json["daily_time_used"] = dailyTimeUsed;
    json["free_time_remaining"] = freeTimeRemaining;
    json["speed_throttled"] = speedThrottled;
    json["last_checkin_date"] = JsonWrite::dateTime(lastCheckinDate);
    json["checkin_streak"] = checkinStreak;
    json["zuno_balance"] = zunoBalance;
    json["monthly_data_used"] = monthlyDataUsed;
    json["monthly_data_limit"] = monthlyDataLimit;
    json["zuno_rate"] = zunoRate;
    json["throttled_speed_kbps"] = throttledSpeedKbps;
    json["free_time_granted_at"] = JsonWrite::dateTime(freeTimeGrantedAt);
    return json;
}

// Only the given fields change; updatedAt keeps its old value.
User User::copyWith(const Changes& changes) const
{
    User copy = *this;
    if (changes.email)
        copy.email = *changes.email;
    if (changes.name)
        copy.name = *changes.name;
    if (changes.subscriptionPlan)
        copy.subscriptionPlan = *changes.subscriptionPlan;
    return copy;
}

void User::updateForUserGroup(const QString& group)
{
    userGroup = group;
    // Sets the limits together and clears throttling, so no value of the previous group is left
    // among them.
    auto apply = [this](qint64 dailyLimit, qint64 monthlyLimit, double rate, qint64 kbps) {
        dailyTimeLimit = dailyLimit;
        monthlyDataLimit = monthlyLimit;
        zunoRate = rate;
        speedThrottled = false;
        throttledSpeedKbps = kbps;
    };
    // The match is exact, so any other name, "Free" included, changes userGroup and leaves the
    // limits alone. The 10800 for intermediate is in seconds, which is 3 hours a day.
    if (group == "free")
        apply(0, fiveGiB, 0.1, 5000);
    else if (group == "intermediate")
        apply(10800, twoHundredFiftyGiB, 0.2, 0);
    else if (group == "premium")
        apply(0, twoHundredFiftyGiB, 0.5, 0);
}

// A match anywhere in the plan name is enough, so "Premium Yearly" counts. The user group plays no
// part.
bool User::isPremiumUser() const
{
    return subscriptionPlan.toLower().contains("premium");
}

// The name must be exactly "basic" or "free" apart from letter case; "Free Plus" is not a free
// plan here.
bool User::isFreeUser() const
{
    const QString plan = subscriptionPlan.toLower();
    return !isPremiumUser() && !plan.contains("intermediate") && (plan == "basic" || plan == "free");
}

bool User::isBasicUser() const
{
    return subscriptionPlan.toLower() == "basic";
}

// A paid plan without an expiry date is not active, and one that expires at this very instant no
// longer is.
bool User::hasActiveSubscription() const
{
    const QString plan = subscriptionPlan.toLower();
    return plan != "free" && plan != "basic" && subscriptionExpiry && *subscriptionExpiry > Clock::current().now();
}

bool User::canCheckInToday() const
{
    const QString plan = subscriptionPlan.toLower();
    // Paid plans are refused before any date is looked at.
    if (plan.startsWith("premium") || plan.contains("intermediate"))
        return false;
    const DateTime now = Clock::current().now();
    // An expiry in the past blocks free and basic users; having no expiry date does not.
    if ((plan == "free" || plan == "basic") && subscriptionExpiry && *subscriptionExpiry < now)
        return false;
    if (!lastCheckinDate)
        return true;
    return now.toLocal().date() > lastCheckinDate->date();
}

qint64 User::remainingDailyTimeSeconds() const
{
    // A marker outside the normal range of zero and up, so callers must test for it before using
    // the result as seconds.
    if (isPremiumUser())
        return -1;
    if (isFreeUser())
        return std::max<qint64>(freeTimeRemaining, 0);
    // Daily limit plus free time minus time used: 10800 + 600 - 3000 gives 8400. The sums saturate
    // because the figures come from input. The smallest qint64 has no positive counterpart, so
    // negating it is replaced by the maximum.
    const qint64 total = saturatingAdd(saturatingAdd(dailyTimeLimit, freeTimeRemaining),
                                       dailyTimeUsed == std::numeric_limits<qint64>::min()
                                           ? std::numeric_limits<qint64>::max()
                                           : -dailyTimeUsed);
    // Using more than the allowance gives 0, so a negative result is left to the premium marker.
    return std::max<qint64>(total, 0);
}

qint64 User::calculatedDaysLeft() const
{
    // Without an active subscription the stored daysLeft is the answer. This test also makes the
    // dereference below valid.
    if (!subscriptionExpiry || !hasActiveSubscription())
        return daysLeft;
    constexpr qint64 microsecondsPerDay = 86400LL * 1000000LL;
    // Whole days only: 2 days and 23 hours give 2, and the last hours before expiry give 0.
    return Clock::current().now().microsecondsTo(*subscriptionExpiry) / microsecondsPerDay;
}

QString User::toString() const
{
    return "User(id: " + id + ", email: " + email + ", name: " + name + ", subscriptionPlan: " + subscriptionPlan + ")";
}
