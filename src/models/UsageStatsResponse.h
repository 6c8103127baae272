#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The answer of the usage-statistics call. Its defaults differ from the user-group answer's
// on purpose (1 GiB and 100 kbit/s). Reader convention: see models/JsonRecordReader.h.
struct UsageStatsResponse
{
    bool success = false;
    QString message;
    qint64 dailyTimeLimit = 3600;
    qint64 dailyTimeUsed = 0;
    qint64 dailyTimeRemaining = 3600;
    qint64 monthlyHighSpeedLimit = 1073741824LL;
    qint64 monthlyHighSpeedUsed = 0;
    bool speedThrottled = false;
    qint64 throttledSpeedKbps = 100;
    double zunoBalance = 0.0;
    double zunoRate = 0.1;

    static std::optional<UsageStatsResponse> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const;
};
