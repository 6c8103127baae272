/*
 * Turns user records, a connection state and a moment into display text, colour names and a bar
 * fraction, keeping no state between calls. timeCard takes its seconds from remainingSeconds with
 * the account's user, but reads premium and plan from the group's user, so two records meet in one
 * card. Unless the group's user is premium, those seconds then feed formatTime, the colour choice
 * and progressValue. membershipCard works from one user and the caller's now, and writes its
 * expiry through membershipDate.
 */
#include "ui/display/AccountCardRules.h"

#include "base/Console.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <exception>

namespace {

QString accountCardPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

QString accountCardTwoDigits(qint64 value)
{
    // Padding never shortens the number, so 5 becomes "05" while 100 stays "100".
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

qint64 AccountCardRules::remainingSeconds(const User* user, qint64 groupRemaining)
{
    if (!user)
        return groupRemaining;
    if (user->isPremiumUser())
        return 86400;
    if (user->isFreeUser())
        return user->freeTimeRemaining;
    // Free time extends the daily limit: a limit of 3600 with 600 free and 1200 used leaves 4200 -
    // 1200 = 3000.
    const qint64 ceiling = user->dailyTimeLimit + user->freeTimeRemaining;
    // The upper bound is raised to 0 because std::clamp needs it no lower than the lower bound,
    // and a negative ceiling would break that. The cap also stops a negative used time from giving
    // more than the ceiling.
    return std::clamp(ceiling - user->dailyTimeUsed, qint64(0), std::max(ceiling, qint64(0)));
}

AccountCardRules::TimeCard AccountCardRules::timeCard(const User* accountUser, const User* groupUser,
                                                      qint64 groupRemaining, bool connected, bool premiumServer,
                                                      bool chinese)
{
    TimeCard card;
    card.remainingSeconds = remainingSeconds(accountUser, groupRemaining);
    card.premium = groupUser && groupUser->isPremiumUser();
    // Without a group user the plan counts as "free", so the card can still show as counting.
    const QString plan = groupUser ? groupUser->subscriptionPlan.toLower() : QStringLiteral("free");
    // A basic account on a premium server is not shown as counting.
    card.counting = !card.premium && plan == QLatin1String("free") && connected && premiumServer;
    if (card.premium) {
        card.figure = accountCardPick(chinese, "Unlimited", "无限制");
        card.color = "green";
    } else {
        card.figure = formatTime(card.remainingSeconds);
        // Low time is tested first, so 299 seconds are red even while counting; at 300 the
        // counting state picks orange or blue.
        card.color = card.remainingSeconds < lowSeconds ? "red" : card.counting ? "orange" : "blue";
        // The bar falls back to empty rather than the card failing.
        try {
            card.progress = progressValue(groupUser, card.remainingSeconds);
        } catch (const std::exception& e) {
            card.progress = 0.0;
            Console::print(QStringLiteral("Error calculating progress value: ") + QString::fromUtf8(e.what()));
        }
    }
    if (connected && premiumServer) {
        card.serverNote = accountCardPick(chinese, "Premium Server (Time Counting)", "已连接付费服务器 (正在计时)");
        card.serverNoteColor = "orange";
    } else if (connected) {
        card.serverNote = accountCardPick(chinese, "Free Server (No Time Used)", "已连接免费服务器");
        card.serverNoteColor = "green";
    } else {
        card.serverNote = accountCardPick(chinese, "Not Connected", "未连接");
        card.serverNoteColor = "grey";
    }
    return card;
}

QString AccountCardRules::formatTime(qint64 seconds)
{
    if (seconds < 1)
        return QStringLiteral("00:00:00");
    return accountCardTwoDigits(seconds / 3600) + ":" + accountCardTwoDigits(seconds % 3600 / 60) + ":" +
           accountCardTwoDigits(seconds % 60);
}

double AccountCardRules::progressValue(const User* groupUser, qint64 remaining)
{
    if (!groupUser)
        return 0.0;
    // For a free user the scale grows with the remaining time: 1800 seconds fill half of the 3600
    // scale, while 7200 are measured against themselves and fill the bar.
    const qint64 scale = groupUser->isFreeUser() ? std::max(freeScaleSeconds, remaining) : groupUser->dailyTimeLimit;
    if (scale <= 0)
        return 0.0;
    // For other users free time can lift the remaining seconds above the daily limit: 9000 against
    // 7200 gives 1.25, which the clamp turns into a full bar.
    const double value = double(remaining) / double(scale);
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

AccountCardRules::MembershipCard AccountCardRules::membershipCard(const User& user, const DateTime& now, bool chinese)
{
    MembershipCard card;
    const qint64 days = user.calculatedDaysLeft();
    // A plan with an expiry ends when that moment has passed, not when less than a whole day
    // is left: the last hours of a paid plan are still a live plan. A premium plan without an
    // expiry never ends; any other plan without one goes by the record's days.
    const bool unlimited = user.isPremiumUser() && !user.subscriptionExpiry;
    // An expiry equal to now already counts as expired. The day count matters here only when there
    // is no expiry and the plan is not premium.
    card.expired = user.subscriptionExpiry ? *user.subscriptionExpiry <= now : (!unlimited && days < 1);
    card.pill = card.expired ? accountCardPick(chinese, "Expired", "已过期") : accountCardPick(chinese, "Active", "生效中");
    if (unlimited) {
        card.figure = QStringLiteral("∞");
        card.figureLabel = QStringLiteral("Unlimited");
    } else {
        // A plan can be active with a figure of 0, since an expiry still ahead keeps it alive
        // whatever the day count; a negative count is also shown as 0.
        card.figure = card.expired ? QStringLiteral("0") : QString::number(std::max(days, qint64(0)));
        card.figureLabel = accountCardPick(chinese, "Days Left", "剩余天数");
    }
    if (user.subscriptionExpiry)
        card.expiryLine = accountCardPick(chinese, "Expires on", "过期日期") + ": " + membershipDate(*user.subscriptionExpiry);
    return card;
}

QString AccountCardRules::membershipDate(const DateTime& date)
{
    return QLocale::c().toString(date.date(), QStringLiteral("yyyy-MM-dd"));
}

QString AccountCardRules::checkinDate(const DateTime& date, bool chinese)
{
    if (date.isNull())
        return {};
    // The C locale gives English month abbreviations for MMM, whatever the system language.
    return QLocale::c().toString(date.date(), chinese ? QStringLiteral("yyyy年MM月dd日") : QStringLiteral("MMM dd, yyyy"));
}
