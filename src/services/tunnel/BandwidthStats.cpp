/*
 * Formats both speeds through the traffic meter's formatter, so they share its units and rounding.
 */
#include "services/tunnel/BandwidthStats.h"

#include "services/tunnel/BandwidthMonitor.h"

QString BandwidthStats::formattedSpeedIn() const
{
    return BandwidthMonitor::formatSpeed(speedIn);
}

QString BandwidthStats::formattedSpeedOut() const
{
    return BandwidthMonitor::formatSpeed(speedOut);
}
