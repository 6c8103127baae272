/*
 * Forwards each TrafficMeter call unchanged to the BandwidthMonitor, adding no state, checks or
 * locking, so the monitor alone decides what a call does.
 */
#include "providers/vpn/BandwidthMonitorMeter.h"

#include "services/tunnel/BandwidthMonitor.h"

void BandwidthMonitorMeter::start()
{
    _monitor.start();
}

void BandwidthMonitorMeter::stop()
{
    _monitor.stop();
}

void BandwidthMonitorMeter::dispose()
{
    _monitor.dispose();
}

void BandwidthMonitorMeter::addCallback(std::shared_ptr<BandwidthCallback> callback)
{
    _monitor.addCallback(std::move(callback));
}

void BandwidthMonitorMeter::addTraffic(qint64 bytes, bool isDownload)
{
    _monitor.addTraffic(bytes, isDownload);
}
