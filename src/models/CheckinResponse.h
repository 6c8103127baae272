/*
 * Holds a check-in answer with its optional nested data, and the questions asked of both.
 */
#pragma once

#include "base/Json.h"
#include "models/CheckinData.h"

#include <QString>
#include <optional>

// The answer of the daily check-in. Reader convention: see models/JsonRecordReader.h.
struct CheckinResponse
{
    bool success = false;
    QString message;
    std::optional<QString> timestamp;
    std::optional<CheckinData> data;

    static std::optional<CheckinResponse> fromJson(const Json& map, QString* error = nullptr);
    Json toJson() const;

    bool isCheckinSuccessful() const;
    // Goes by the status alone, whatever `success` says.
    bool isAlreadyCheckedIn() const;
    // Whole minutes, 0 without data.
    qint64 timeGrantedInMinutes() const;
    QString toString() const;
};
