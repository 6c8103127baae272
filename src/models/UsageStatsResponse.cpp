/*
 * Reads the usage-statistics answer into a UsageStatsResponse and writes it back under the same
 * keys, so a written map can be read again.
 */
#include "models/UsageStatsResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<UsageStatsResponse> UsageStatsResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("UsageStatsResponse"));
    // A default-constructed record supplies the fallbacks, so the header is the one place that
    // sets them. An empty map therefore gives the same field values as a fresh object, and
    // changing a default there changes the reader too.
    const UsageStatsResponse d;
    UsageStatsResponse a{
        .success = r.boolean("success", d.success),
        .message = r.text("message", d.message),
        .dailyTimeLimit = r.integer("daily_time_limit", d.dailyTimeLimit),
        .dailyTimeUsed = r.integer("daily_time_used", d.dailyTimeUsed),
        .dailyTimeRemaining = r.integer("daily_time_remaining", d.dailyTimeRemaining),
        .monthlyHighSpeedLimit = r.integer("monthly_high_speed_limit", d.monthlyHighSpeedLimit),
        .monthlyHighSpeedUsed = r.integer("monthly_high_speed_used", d.monthlyHighSpeedUsed),
        .speedThrottled = r.boolean("speed_throttled", d.speedThrottled),
        .throttledSpeedKbps = r.integer("throttled_speed_kbps", d.throttledSpeedKbps),
        .zunoBalance = r.number("zuno_balance", d.zunoBalance),
        .zunoRate = r.number("zuno_rate", d.zunoRate),
    };
    return r.finish(std::move(a), error);
}

// No field is optional, so each key gets a real value and a default is written like any other
// value. A key renamed here must be renamed in fromJson as well, or reading back falls to the
// default.
Json UsageStatsResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    json["daily_time_limit"] = dailyTimeLimit;
    json["daily_time_used"] = dailyTimeUsed;
    json["daily_time_remaining"] = dailyTimeRemaining;
    json["monthly_high_speed_limit"] = monthlyHighSpeedLimit;
    json["monthly_high_speed_used"] = monthlyHighSpeedUsed;
    json["speed_throttled"] = speedThrottled;
    json["throttled_speed_kbps"] = throttledSpeedKbps;
    json["zuno_balance"] = zunoBalance;
    json["zuno_rate"] = zunoRate;
    return json;
}
