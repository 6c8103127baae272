#pragma once

#include "models/User.h"
#include "models/UserGroupResponse.h"

#include <QString>
#include <optional>

// The home tab's account column: the welcome card's badge and the membership section's
// variant and speed line, from the signed-in user, the user-group answer and the selected
// server's speed limit.
class MembershipSectionRules
{
public:
    enum class Variant { none, premium, freeOrBasic, other };

    struct Welcome
    {
        QString greeting;
        QString badge;
        bool starBadge = false;
    };

    struct SpeedLine
    {
        QString text;
        bool throttled = false;
        // "red", "green" or "muted".
        QString color;
        // The line's icon; empty where the text's own sign stands for it (the throttled line's
        // warning sign, which an icon beside it would only repeat).
        QString icon;
    };

    static Welcome welcome(const User* user, bool chinese);
    static Variant variant(const User* user, bool groupSaysPremium, bool groupSaysFree);
    // A missing answer counts as a check-in still needed.
    static bool needsCheckin(const std::optional<UserGroupResponse>& group);
    // `serverLimit`: the selected server's reduced speed limit, 0 without one.
    static SpeedLine speedLine(const std::optional<UserGroupResponse>& group, qint64 serverLimit, bool premium, bool chinese);
    // kbit/s to whole Mbit/s, halves away from zero; 0 below 1 kbit/s.
    static qint64 baseSpeedMbps(const std::optional<UserGroupResponse>& group);
};
