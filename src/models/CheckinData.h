#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The "data" of a check-in answer. The status texts acted on are "success",
// "already_checked_in", "trial_expired" and "error". Reader convention: see
// models/JsonRecordReader.h.
struct CheckinData
{
    QString status;
    QString message;
    qint64 timeGranted = 0; // seconds
    qint64 dailyTimeRemaining = 0;
    std::optional<QString> nextCheckinAvailable;
    std::optional<QString> checkinDate;
    bool trialExpired = false;
    std::optional<QString> expiryDate;

    static std::optional<CheckinData> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const;
    QString toString() const;
};
