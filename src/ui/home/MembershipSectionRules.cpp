/*
 * Derives the welcome card, the membership variant and the speed line from the user, the
 * user-group answer and a server limit. The functions keep no state; a null user or a missing
 * group answer is valid input with its own result.
 */
#include "ui/home/MembershipSectionRules.h"

#include <cmath>

namespace {

QString membershipSectionPick(bool chinese, const char* english, const char* chineseText)
{
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

MembershipSectionRules::Welcome MembershipSectionRules::welcome(const User* user, bool chinese)
{
    Welcome welcome;
    welcome.greeting = membershipSectionPick(chinese, "Hello", "你好") + " " + (user ? user->name : QString());
    welcome.badge = user ? user->subscriptionPlan.toUpper() : QStringLiteral("FREE");
    // Compared exactly as stored: only the lower-case plan name gets the star.
    welcome.starBadge = user && user->subscriptionPlan == QLatin1String("premium");
    return welcome;
}

MembershipSectionRules::Variant MembershipSectionRules::variant(const User* user, bool groupSaysPremium, bool groupSaysFree)
{
    if (!user)
        return Variant::none;
    const QString plan = user->subscriptionPlan.toLower();
    // Premium is tested first, so a group that says premium outweighs a plan named "free".
    // "premium" and "basic" match anywhere in the plan name, "free" only as the whole name.
    if (plan.contains("premium") || groupSaysPremium)
        return Variant::premium;
    if (plan == "free" || plan.contains("basic") || groupSaysFree)
        return Variant::freeOrBasic;
    return Variant::other;
}

bool MembershipSectionRules::needsCheckin(const std::optional<UserGroupResponse>& group)
{
    return !group || group->needsCheckin;
}

qint64 MembershipSectionRules::baseSpeedMbps(const std::optional<UserGroupResponse>& group)
{
    // 0 stands for no known speed, and speedLine() words it as unlimited.
    if (!group || group->throttledSpeedKbps < 1)
        return 0;
    // Dividing as double keeps the fraction for rounding: 1500 becomes 1.5 and then 2, while 2400
    // becomes 2.
    return qint64(std::llround(double(group->throttledSpeedKbps) / 1000.0));
}

MembershipSectionRules::SpeedLine MembershipSectionRules::speedLine(const std::optional<UserGroupResponse>& group,
                                                                    qint64 serverLimit, bool premium, bool chinese)
{
    qint64 speed = baseSpeedMbps(group);
    SpeedLine line;
    if (group && group->speedThrottled) {
        // The server's limit can only lower a known speed: a group speed of 10 with a limit of 5
        // shows 5, and 3 with 5 stays 3. With no known group speed, the limit itself is shown.
        if (serverLimit > 0 && (speed == 0 || serverLimit < speed))
            speed = serverLimit;
        line.throttled = true;
        line.color = "red";
        const QString prefix = membershipSectionPick(chinese, "⚠️ Throttled: ", "⚠️ 限速中: ");
        line.text = speed < 1 ? prefix + membershipSectionPick(chinese, "Unlimited", "无限制")
                              : prefix + QString::number(speed) + " Mbps";
        return line;
    }
    // Without throttling the server's limit plays no part; premium changes only the colour.
    line.color = premium ? "green" : "muted";
    line.icon = QStringLiteral("speed");
    const QString prefix = membershipSectionPick(chinese, "⚡ Speed: ", "⚡ 速度: ");
    line.text = speed < 1 ? prefix + membershipSectionPick(chinese, "Unlimited", "无限制")
                          : prefix + QString::number(speed) + " Mbps";
    return line;
}
