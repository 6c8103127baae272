#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The answer of the user-group check. Seconds, bytes, kbit/s. Reader convention: see
// models/JsonRecordReader.h (a value of the wrong kind fails the whole answer).
struct UserGroupResponse
{
    bool success = false;
    QString message;
    QString userGroup = QStringLiteral("free");
    bool canSelectNodes = false;
    qint64 dailyTimeRemaining = 0;
    bool speedThrottled = false;
    bool needsCheckin = true;
    std::optional<QString> lastCheckinDate;
    qint64 monthlyHighSpeedLimit = 5368709120LL;
    qint64 monthlyHighSpeedUsed = 0;
    qint64 throttledSpeedKbps = 2000;
    double zunoRate = 0.1;
    bool trialExpired = false;
    qint64 trialDaysRemaining = 0;
    std::optional<QString> trialExpiryDate;
    qint64 dailyTimeLimit = 0;
    qint64 dailyTimeUsed = 0;
    qint64 premiumTimeRemaining = 0;
    std::optional<QString> proxyMode;

    static std::optional<UserGroupResponse> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const;
};
