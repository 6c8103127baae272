#pragma once

#include <QMap>
#include <QString>

// Bytes carried per inbound tag: uplink from the client, downlink to it.
struct TrafficCounters
{
    struct Pair
    {
        qint64 uplink = 0;
        qint64 downlink = 0;
    };
    QMap<QString, Pair> byInbound;
};
