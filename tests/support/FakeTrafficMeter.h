/*
 * Adds up the bytes it is fed by direction and passes samples directly to its callbacks in the
 * order they were added. The running and disposed flags only record calls and do not stop traffic
 * or samples.
 */
#pragma once

#include "services/tunnel/TrafficMeter.h"

#include <QList>
#include <memory>

// A traffic meter that sums what it is fed and hands samples to its listeners on request.
class FakeTrafficMeter final : public TrafficMeter
{
public:
    bool running = false;
    bool disposed = false;
    QList<std::shared_ptr<BandwidthCallback>> callbacks;
    qint64 downloaded = 0;
    qint64 uploaded = 0;

    void start() override { running = true; }
    void stop() override { running = false; }
    void dispose() override { disposed = true; }
    void addCallback(std::shared_ptr<BandwidthCallback> callback) override
    {
        // Compared by pointer, so an object added twice still gets one update per sample.
        if (!callbacks.contains(callback))
            callbacks.append(std::move(callback));
    }
    void addTraffic(qint64 bytes, bool isDownload) override { (isDownload ? downloaded : uploaded) += bytes; }

    void sample(BandwidthStats stats)
    {
        for (const std::shared_ptr<BandwidthCallback>& callback : callbacks)
            callback->onBandwidthUpdate(stats);
    }
};
