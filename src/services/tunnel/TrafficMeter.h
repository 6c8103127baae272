#pragma once

#include "models/VpnConnection.h"

#include <QString>
#include <QtGlobal>

// One speed sample of the traffic meter, bytes per second.
struct BandwidthStats
{
    double downloadSpeed = 0;
    double uploadSpeed = 0;

    QString formattedSpeedIn() const { return VpnConnection::_formatSpeed(downloadSpeed); }
    QString formattedSpeedOut() const { return VpnConnection::_formatSpeed(uploadSpeed); }
};

// A listener of the traffic meter's samples.
class BandwidthCallback
{
public:
    virtual ~BandwidthCallback() = default;
    virtual void onBandwidthUpdate(const BandwidthStats& stats) = 0;
};

// What the VPN controller needs of the traffic meter (`BandwidthMonitor`): it is fed the
// byte deltas of each statistics tick and hands a speed sample to its listeners while it runs.
class TrafficMeter
{
public:
    virtual ~TrafficMeter() = default;

    // A running meter is left running.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void dispose() = 0;
    // A listener that is already registered is ignored. Not owned.
    virtual void addCallback(BandwidthCallback* callback) = 0;
    virtual void addTraffic(qint64 bytes, bool isDownload) = 0;
};
