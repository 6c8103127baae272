#pragma once

#include "ui/state/VpnViewState.h"

#include <QString>

// The home tab's round button as a function of the VPN controller's values: what it shows
// (first matching row of its table) and what a tap does.
class ConnectionButtonRules
{
public:
    enum class Row { initializing, connecting, disconnecting, warmingUp, connected, failed, coolingDown, idle };
    enum class Tap { ignore, cooldownNotice, disconnect, noServerNotice, connect };

    struct Appearance
    {
        Row row = Row::idle;
        // "grey", "orange", "amber", "green" or "red".
        QString color;
        double opacity = 1.0;
        // A Material icon name; empty while the spinner stands in its place.
        QString icon;
        bool spinner = false;
        QString title;
        // The second line, empty for the one-line rows.
        QString subtitle;
    };

    // `chineseLocalization`: the localisation object is the Chinese one; `chineseLocale`: the
    // UI locale's language code is "zh" (only the cooldown row follows that one).
    static Appearance appearance(const VpnViewState& state, bool chineseLocalization, bool chineseLocale);
    static Row row(const VpnViewState& state);
    static Tap tap(const VpnViewState& state);
    // The pulse runs while connecting or connected; only a connected button is scaled by it.
    static bool pulseRuns(VpnStatus status);
    static bool pulseScales(VpnStatus status);

    static QString cooldownNotice(bool chineseLocale);
    static QString noServerNotice(bool chinese);
};
