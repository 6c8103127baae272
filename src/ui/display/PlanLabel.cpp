/*
 * Derives label text, colour names and icon names from an optional plan string. Two readings exist
 * side by side: tier and chipColor search the lower-cased plan for a word, while the badge
 * functions compare the whole string exactly.
 */
#include "ui/display/PlanLabel.h"

namespace {
QString lowered(const std::optional<QString>& plan)
{
    // No plan reads as "free", so a signed-out user gets the free label.
    return plan.value_or(QStringLiteral("free")).toLower();
}

bool isExactlyPremium(const std::optional<QString>& plan)
{
    return plan && *plan == QLatin1String("premium");
}
} // namespace

PlanLabel::Tier PlanLabel::tier(const std::optional<QString>& plan)
{
    const QString value = lowered(plan);
    // Searching within the text lets "Premium Yearly" count as premium. Premium is tested before
    // basic, so a plan containing both words is premium.
    if (value.contains(QLatin1String("premium")))
        return Tier::premium;
    if (value.contains(QLatin1String("basic")))
        return Tier::basic;
    return Tier::free;
}

QString PlanLabel::text(const std::optional<QString>& plan, bool chinese)
{
    switch (tier(plan)) {
    case Tier::premium:
        return chinese ? QStringLiteral("高级会员") : QStringLiteral("PREMIUM");
    case Tier::basic:
        return chinese ? QStringLiteral("基础会员") : QStringLiteral("BASIC");
    case Tier::free:
        break;
    }
    return chinese ? QStringLiteral("免费") : QStringLiteral("FREE");
}

QString PlanLabel::chipColor(const std::optional<QString>& plan)
{
    return lowered(plan).contains(QLatin1String("premium")) ? QStringLiteral("green") : QStringLiteral("orange");
}

QString PlanLabel::badgeColor(const std::optional<QString>& plan)
{
    return isExactlyPremium(plan) ? QStringLiteral("green") : QStringLiteral("orange");
}

QString PlanLabel::badgeIcon(const std::optional<QString>& plan)
{
    return isExactlyPremium(plan) ? QStringLiteral("star") : QStringLiteral("person");
}
