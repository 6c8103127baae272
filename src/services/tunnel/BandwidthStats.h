#pragma once

#include <QString>

// One speed sample of the traffic meter, in bytes per second.
struct BandwidthStats
{
    qint64 speedIn = 0;  // download
    qint64 speedOut = 0; // upload

    QString formattedSpeedIn() const;
    QString formattedSpeedOut() const;
};
