/*
 * Adapts a BandwidthMonitor to the TrafficMeter interface by plain forwarding.
 */
#pragma once

#include "services/tunnel/TrafficMeter.h"

class BandwidthMonitor;

// The traffic meter as the VPN controller sees it.
class BandwidthMonitorMeter final : public TrafficMeter
{
public:
    explicit BandwidthMonitorMeter(BandwidthMonitor& monitor) : _monitor(monitor) {}

    void start() override;
    void stop() override;
    void dispose() override;
    void addCallback(std::shared_ptr<BandwidthCallback> callback) override;
    void addTraffic(qint64 bytes, bool isDownload) override;

private:
    // Borrowed, not owned: the monitor must outlive this meter, which uses it in each call.
    BandwidthMonitor& _monitor;
};
