#pragma once

#include "services/tunnel/BandwidthStats.h"

// A listener of the traffic meter: told every speed sample.
class BandwidthCallback
{
public:
    virtual ~BandwidthCallback() = default;
    virtual void onBandwidthUpdate(const BandwidthStats& stats) = 0;
};
