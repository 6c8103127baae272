#pragma once

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/Json.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The signed-in account as the client knows it. One object is shared by the auth state and
// the account store, which update its fields in place. An aggregate: callers name what they
// give, e.g. User{.id = "42", .email = "a@example.com", .subscriptionPlan = "premium"}.
// Times are local unless read from a text with a zone; durations in seconds, data in bytes,
// speeds in kbit/s. Every date rule reads Clock::current().
struct User
{
    static constexpr qint64 fiveGiB = 5368709120LL;
    static constexpr qint64 twoHundredFiftyGiB = 268435456000LL;

    QString id;
    QString email;
    QString name;
    std::optional<QString> profileImage;
    QString subscriptionPlan = QStringLiteral("Free");
    std::optional<DateTime> subscriptionExpiry;
    qint64 daysLeft = 0;
    bool isActive = false;
    DateTime createdAt = Clock::current().now();
    DateTime updatedAt = Clock::current().now();
    QStringList deviceIds;
    qint64 maxDevices = 1;
    std::optional<QString> currentDeviceId;
    QString userGroup = QStringLiteral("free");
    qint64 dailyTimeLimit = 0;
    qint64 dailyTimeUsed = 0;
    qint64 freeTimeRemaining = 0;
    bool speedThrottled = false;
    std::optional<DateTime> lastCheckinDate;
    qint64 checkinStreak = 0;
    double zunoBalance = 0.0;
    qint64 monthlyDataUsed = 0;
    qint64 monthlyDataLimit = fiveGiB;
    double zunoRate = 0.1;
    qint64 throttledSpeedKbps = 100;
    std::optional<DateTime> freeTimeGrantedAt;

    // The backend's or our own stored JSON. Nothing (with the reason) when a value has the
    // wrong JSON kind; see models/JsonRecordReader.h. Dates never fail.
    static std::optional<User> fromJson(const Json& object, QString* error = nullptr);
    // The 26 keys in their fixed order; reads back unchanged, dates to the microsecond.
    Json toJson() const;

    struct Changes
    {
        std::optional<QString> email;
        std::optional<QString> name;
        std::optional<QString> subscriptionPlan;
    };
    User copyWith(const Changes& changes) const;

    // Sets the group and, for exactly "free", "intermediate" and "premium", its presets.
    void updateForUserGroup(const QString& group);

    bool isPremiumUser() const;
    bool isFreeUser() const; // a "basic" plan counts as free
    bool isBasicUser() const;
    bool hasActiveSubscription() const;
    bool canCheckInToday() const;
    qint64 remainingDailyTimeSeconds() const; // -1 for a premium user
    qint64 calculatedDaysLeft() const;
    QString toString() const;

    friend bool operator==(const User& a, const User& b) { return a.id == b.id; }
    friend bool operator!=(const User& a, const User& b) { return !(a == b); }

    // ISO-8601 (date alone, "T" or a blank, fraction, zone); the current local time when the
    // text cannot be read. Never fails.
    static DateTime _parseDateTime(const QString& text);
};

inline size_t qHash(const User& user, size_t seed = 0)
{
    return qHash(user.id, seed);
}

template <>
struct std::hash<User>
{
    size_t operator()(const User& user) const { return qHash(user.id); }
};
