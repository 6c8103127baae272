#pragma once

#include "ui/state/VpnViewState.h"

#include <QString>
#include <QStringList>

// The home tab's decisions as functions of the values it reads: the layout, the adapter
// banner, the status card and the notices of its buttons.
class HomeRules
{
public:
    enum class Protection { exposed, warmingUp, protected_ };

    struct StatusCard
    {
        Protection protection = Protection::exposed;
        // "amber", "green" or "neutral".
        QString accent;
        QString title;
        // The stabilising line while warming up, else empty.
        QString note;
        // Speeds and the connected time show only while connected.
        bool showsSpeeds = false;
        bool filledShield = false;
    };

    struct Banner
    {
        bool visible = false;
        QString title;
        QString body;
    };

    struct Notice
    {
        QString text;
        // "success" or "warning".
        QString kind;
    };

    // Two columns when wider than 800, or wider than high.
    static bool twoColumns(double width, double height);
    static Banner adapterBanner(const QStringList& adapters, const QString& errorMessage, bool chinese);
    static StatusCard statusCard(const VpnViewState& state, bool chinese);
    // After the warning's forced refresh, by the number of servers then known.
    static Notice forcedRefreshNotice(int serverCount);
};
