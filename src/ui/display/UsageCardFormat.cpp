/*
 * Holds the calculations and wording for usage cards as functions without shared state. Time and
 * data amounts become remaining seconds, fractions from 0 to 1 or text, and those results can go
 * on to helpers such as formattedTime, timeIsLow, dataBarColor and percentText. The group
 * functions turn a user group into badge names, colours, icons and feature rows.
 */
#include "ui/display/UsageCardFormat.h"

#include <algorithm>

namespace {

constexpr qint64 usageKiB = 1024;
constexpr qint64 usageMiB = 1024 * 1024;
constexpr qint64 usageGiB = 1024 * 1024 * 1024;

// Builds one feature row with the keys "icon", "title" and "description". The texts are read as
// Latin-1, so other characters would come out wrong.
QVariantMap usageFeature(const char* icon, const char* title, const char* description)
{
    return {{"icon", QString::fromLatin1(icon)}, {"title", QString::fromLatin1(title)},
            {"description", QString::fromLatin1(description)}};
}

} // namespace

qint64 UsageCardFormat::remainingSeconds(qint64 dailyTimeLimit, qint64 dailyTimeUsed, qint64 freeTimeRemaining, bool isPremium)
{
    if (isPremium)
        return 86400;
    // Used time beyond the allowance gives 0 instead of a negative: a limit of 3600 with 600 free
    // and 5000 used would be -800.
    return std::max<qint64>(0, dailyTimeLimit + freeTimeRemaining - dailyTimeUsed);
}

QString UsageCardFormat::formattedTime(qint64 remaining, bool isPremium)
{
    if (isPremium)
        return QStringLiteral("Unlimited");
    remaining = std::max<qint64>(0, remaining);
    // Hours are not padded while minutes and seconds take two digits, so 3661 gives "1:01:01".
    return QStringLiteral("%1:%2:%3")
        .arg(remaining / 3600)
        .arg((remaining % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(remaining % 60, 2, 10, QLatin1Char('0'));
}

QString UsageCardFormat::formatDuration(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    // Leftover seconds are dropped, so 59 gives "0 min". Minutes are padded only after an hour
    // figure: 3900 gives "1 hr 05 min".
    if (hours == 0)
        return QString::number(minutes) + QStringLiteral(" min");
    return QStringLiteral("%1 hr %2 min").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
}

// Gives the used share of limit plus free time: 1800 used of 3600 with another 3600 free is 0.25.
double UsageCardFormat::timeUsage(qint64 dailyTimeLimit, qint64 dailyTimeUsed, qint64 freeTimeRemaining, bool isPremium)
{
    if (isPremium || dailyTimeLimit <= 0)
        return 0;
    const qint64 total = dailyTimeLimit + freeTimeRemaining;
    // A total of 0 or less is possible only when negative free time cancels the limit; it shows as
    // fully used and avoids the division.
    return total <= 0 ? 1.0 : std::clamp(double(dailyTimeUsed) / double(total), 0.0, 1.0);
}

bool UsageCardFormat::timeIsLow(qint64 remaining, bool isPremium)
{
    return !isPremium && remaining < lowTimeSeconds;
}

bool UsageCardFormat::isUnlimitedData(qint64 monthlyDataLimit)
{
    return monthlyDataLimit > unlimitedDataBytes;
}

double UsageCardFormat::dataUsage(qint64 monthlyDataUsed, qint64 monthlyDataLimit)
{
    // Without a positive limit there is nothing to divide by, so the share is 0.
    if (monthlyDataLimit <= 0)
        return 0;
    return std::clamp(double(monthlyDataUsed) / double(monthlyDataLimit), 0.0, 1.0);
}

// Units step by 1024, and each size goes to the first unit whose upper bound it is below: 1536
// gives "1.5 KB", and exactly 1024 is already "1.0 KB". Gigabytes get two decimals, the smaller
// units one.
QString UsageCardFormat::formatDataSize(qint64 bytes)
{
    if (bytes < usageKiB)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < usageMiB)
        return QString::number(double(bytes) / usageKiB, 'f', 1) + QStringLiteral(" KB");
    if (bytes < usageGiB)
        return QString::number(double(bytes) / usageMiB, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / usageGiB, 'f', 2) + QStringLiteral(" GB");
}

// Both limits are exclusive: a share of exactly 0.9 is still orange, and exactly 0.7 still
// "primary".
QString UsageCardFormat::dataBarColor(double share)
{
    if (share > 0.9)
        return QStringLiteral("red");
    if (share > 0.7)
        return QStringLiteral("orange");
    return QStringLiteral("primary");
}

QString UsageCardFormat::percentText(double share)
{
    // Takes a fraction, not a percentage: 0.25 gives "25.0%".
    return QString::number(share * 100, 'f', 1) + QStringLiteral("%");
}

QString UsageCardFormat::fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString UsageCardFormat::badgeName(const QString& userGroup)
{
    return userGroup.toUpper();
}

// The group is compared in lower case, so "Premium" and "premium" share a colour; an unknown group
// is grey.
QString UsageCardFormat::badgeColor(const QString& userGroup)
{
    const QString group = userGroup.toLower();
    if (group == QLatin1String("free"))
        return QStringLiteral("blue");
    if (group == QLatin1String("intermediate"))
        return QStringLiteral("purple");
    if (group == QLatin1String("premium"))
        return QStringLiteral("amber");
    return QStringLiteral("grey");
}

QString UsageCardFormat::badgeIcon(const QString& userGroup)
{
    const QString group = userGroup.toLower();
    if (group == QLatin1String("intermediate"))
        return QStringLiteral("star_half");
    if (group == QLatin1String("premium"))
        return QStringLiteral("star");
    return QStringLiteral("person");
}

// Groups are matched as written here, without lower-casing. "vip" shares the premium list, and a
// group outside these three, "intermediate" included, gets an empty list.
QVariantList UsageCardFormat::featureList(const QString& userGroup)
{
    if (userGroup == QLatin1String("free"))
        return {usageFeature("access_time", "1 hour daily time limit", "Free users get 1 hour of VPN usage per day"),
                usageFeature("speed", "1GB high-speed data", "After reaching the limit, speed is throttled to 100 Kbps")};
    if (userGroup == QLatin1String("premium") || userGroup == QLatin1String("vip"))
        return {usageFeature("access_time", "Unlimited usage time", "Premium users get unlimited VPN usage"),
                usageFeature("speed", "Unlimited high-speed data", "No data caps or throttling"),
                usageFeature("monetization_on", "ZUNO earnings", "Earn 0.5 ZUNO per minute of VPN usage"),
                usageFeature("location_on", "All server locations", "Access to all server locations worldwide"),
                usageFeature("priority_high", "Priority support", "Get faster responses from our support team")};
    return {};
}

QString UsageCardFormat::featureTitle(const QString& userGroup)
{
    return QStringLiteral("Your ") + userGroup.toUpper() + QStringLiteral(" Plan Features");
}

bool UsageCardFormat::showsCheckinCard(bool isFreeUser, const QString& subscriptionPlan)
{
    // Both conditions must hold: a user flagged as free whose plan text is something else does not
    // get the card.
    return isFreeUser && subscriptionPlan.toLower() == QLatin1String("free");
}
