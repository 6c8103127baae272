#pragma once

#include "services/tunnel/TrafficMeter.h"

#include <QSet>

// A traffic meter that sums what it is fed and hands samples to its listeners on request.
class FakeTrafficMeter final : public TrafficMeter
{
public:
    bool running = false;
    bool disposed = false;
    QSet<BandwidthCallback*> callbacks;
    qint64 downloaded = 0;
    qint64 uploaded = 0;

    void start() override { running = true; }
    void stop() override { running = false; }
    void dispose() override { disposed = true; }
    void addCallback(BandwidthCallback* callback) override { callbacks.insert(callback); }
    void addTraffic(qint64 bytes, bool isDownload) override { (isDownload ? downloaded : uploaded) += bytes; }

    void sample(BandwidthStats stats)
    {
        for (BandwidthCallback* callback : callbacks)
            callback->onBandwidthUpdate(stats);
    }
};
