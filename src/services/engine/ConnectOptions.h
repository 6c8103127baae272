#pragma once

#include <QString>
#include <QStringList>

// What one connect asks for, from the VPN controller down to the engine: each level reads the
// fields it acts on and hands the whole on. The speed fields are the account's to set; the
// levels above it leave them at their defaults.
struct ConnectOptions
{
    QStringList excludedApps;
    bool ipv6LeakProtection = false;
    bool duzErozu = false;
    QString routingMode = QStringLiteral("smart");
    bool splitTunneling = false;
    int userSpeedKbps = 0;
    bool userThrottled = false;
};
