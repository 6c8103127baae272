#pragma once

#include <QMap>
#include <QString>

// The statistics of one tunnel: "bytesIn" and "bytesOut" (bytes since it came up) and
// "downloadSpeed" and "uploadSpeed" (bytes per second since the previous sample). The
// engine writes it; the tunnel service and the facade pass it up unchanged.
using ConnectionStats = QMap<QString, qint64>;
