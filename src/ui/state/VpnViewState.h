#pragma once

#include "models/Server.h"
#include "models/VpnStatus.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the home and server tabs read of the VPN controller at one moment: the rules of their
// cards and buttons are functions of this snapshot, so tests build one of plain values.
struct VpnViewState
{
    bool initialized = true;
    VpnStatus status = VpnStatus::disconnected;
    bool warmedUp = false;
    // Empty when there is none.
    QString errorMessage;
    bool inCooldown = false;
    std::optional<Server> selectedServer;
    // The selection is a premium server a free account did not pick, kept for want of a free one.
    bool premiumKeptWithoutFreeServer = false;
    std::optional<Server> connectedServer;
    QStringList conflictingAdapters;
    QString downloadSpeed;
    QString uploadSpeed;
    QString connectionTime;

    bool isConnected() const { return status == VpnStatus::connected; }
    bool isTransient() const { return status == VpnStatus::connecting || status == VpnStatus::disconnecting; }
};
