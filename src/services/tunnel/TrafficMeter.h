#pragma once

#include "services/tunnel/BandwidthCallback.h"

#include <QtGlobal>
#include <memory>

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
    // A listener that is already registered is ignored.
    virtual void addCallback(std::shared_ptr<BandwidthCallback> callback) = 0;
    virtual void addTraffic(qint64 bytes, bool isDownload) = 0;
};
