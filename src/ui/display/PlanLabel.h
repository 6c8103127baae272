#pragma once

#include <QString>
#include <optional>

// The plan label of the app bar badge and the drawer chip, and the colours and icons that go
// with it. The label and the chip look at the lower-cased plan; the app bar badge only counts
// the exact text "premium" as premium, so "Premium" has a green chip but an orange badge.
class PlanLabel
{
public:
    enum class Tier { premium, basic, free };

    // plan: the signed-in user's subscriptionPlan; nothing when no user is signed in.
    static Tier tier(const std::optional<QString>& plan);
    static QString text(const std::optional<QString>& plan, bool chinese);
    // "green" or "orange".
    static QString chipColor(const std::optional<QString>& plan);
    static QString badgeColor(const std::optional<QString>& plan);
    // "star" or "person".
    static QString badgeIcon(const std::optional<QString>& plan);
};
