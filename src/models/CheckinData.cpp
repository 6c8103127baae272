/*
 * Converts the check-in record between JSON and its struct. One JsonRecordReader serves all
 * fields: a wrong kind is noted and the remaining fields are still read, so the verdict falls only
 * at the end. Writing uses the same eight keys as reading.
 */
#include "models/CheckinData.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<CheckinData> CheckinData::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("CheckinData"));
    CheckinData data{
        .status = r.text("status"),
        .message = r.text("message"),
        .timeGranted = r.integer("time_granted_seconds", 0),
        .dailyTimeRemaining = r.integer("daily_time_remaining", 0),
        .nextCheckinAvailable = r.optionalText("next_checkin_available"),
        .checkinDate = r.optionalText("checkin_date"),
        .trialExpired = r.boolean("trial_expired", false),
        .expiryDate = r.optionalText("expiry_date"),
    };
    // A text under "trial_expired" discards the whole record here; a missing key only leaves its
    // default.
    return r.finish(std::move(data), error);
}

Json CheckinData::toJson() const
{
    Json json = Json::object();
    json["status"] = JsonWrite::text(status);
    json["message"] = JsonWrite::text(message);
    json["time_granted_seconds"] = timeGranted;
    json["daily_time_remaining"] = dailyTimeRemaining;
    // An empty optional is written as null, which the reader takes as absent again.
    json["next_checkin_available"] = JsonWrite::text(nextCheckinAvailable);
    json["checkin_date"] = JsonWrite::text(checkinDate);
    json["trial_expired"] = trialExpired;
    json["expiry_date"] = JsonWrite::text(expiryDate);
    return json;
}

QString CheckinData::toString() const
{
    return "CheckinData{status: " + status + ", message: " + message + ", timeGranted: " + QString::number(timeGranted)
           + ", dailyTimeRemaining: " + QString::number(dailyTimeRemaining) + "}";
}
