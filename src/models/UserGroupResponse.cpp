/*
 * Converts the user-group answer between JSON and UserGroupResponse. Reading goes through one
 * JsonRecordReader, which gathers any failure while the fields are filled, and finish at the end
 * decides between the record and an error. Writing uses the same snake_case keys, so a field added
 * to one direction needs its key in the other.
 */
#include "models/UserGroupResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<UserGroupResponse> UserGroupResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("UserGroupResponse"));
    // A default-constructed answer supplies the fallbacks, so the header stays the one place for
    // them: without needs_checkin the result is true, without throttled_speed_kbps it is 2000.
    const UserGroupResponse d;
    // Designated initializers must follow the declaration order in the header, and the reader is
    // called in that same order. The premium time is looked up under its snake_case key first; the
    // camelCase key counts only when the first is absent, so with 60 and 90 given the result is
    // 60.
    UserGroupResponse a{
        .success = r.boolean("success", d.success),
        .message = r.text("message", d.message),
        .userGroup = r.text("user_group", d.userGroup),
        .canSelectNodes = r.boolean("can_select_nodes", d.canSelectNodes),
        .dailyTimeRemaining = r.integer("daily_time_remaining", d.dailyTimeRemaining),
        .speedThrottled = r.boolean("speed_throttled", d.speedThrottled),
        .needsCheckin = r.boolean("needs_checkin", d.needsCheckin),
        .lastCheckinDate = r.optionalText("last_checkin_date"),
        .monthlyHighSpeedLimit = r.integer("monthly_high_speed_limit", d.monthlyHighSpeedLimit),
        .monthlyHighSpeedUsed = r.integer("monthly_high_speed_used", d.monthlyHighSpeedUsed),
        .throttledSpeedKbps = r.integer("throttled_speed_kbps", d.throttledSpeedKbps),
        .zunoRate = r.number("zuno_rate", d.zunoRate),
        .trialExpired = r.boolean("trial_expired", d.trialExpired),
        .trialDaysRemaining = r.integer("trial_days_remaining", d.trialDaysRemaining),
        .trialExpiryDate = r.optionalText("trial_expiry_date"),
        .dailyTimeLimit = r.integer("daily_time_limit", d.dailyTimeLimit),
        .dailyTimeUsed = r.integer("daily_time_used", d.dailyTimeUsed),
        .premiumTimeRemaining = r.has("premium_time_remaining")
                                    ? r.integer("premium_time_remaining", d.premiumTimeRemaining)
                                    : r.integer("premiumTimeRemaining", d.premiumTimeRemaining),
        .proxyMode = r.optionalText("proxy_mode"),
    };
    return r.finish(std::move(a), error);
}

Json UserGroupResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    json["user_group"] = JsonWrite::text(userGroup);
    json["can_select_nodes"] = canSelectNodes;
    json["daily_time_remaining"] = dailyTimeRemaining;
    json["speed_throttled"] = speedThrottled;
    json["needs_checkin"] = needsCheckin;
    json["last_checkin_date"] = JsonWrite::text(lastCheckinDate);
    json["monthly_high_speed_limit"] = monthlyHighSpeedLimit;
    json["monthly_high_speed_used"] = monthlyHighSpeedUsed;
    json["throttled_speed_kbps"] = throttledSpeedKbps;
    json["zuno_rate"] = zunoRate;
    json["trial_expired"] = trialExpired;
    json["trial_days_remaining"] = trialDaysRemaining;
    json["trial_expiry_date"] = JsonWrite::text(trialExpiryDate);
    json["daily_time_limit"] = dailyTimeLimit;
    json["daily_time_used"] = dailyTimeUsed;
    // Written under the snake_case key alone, which is the one the reader prefers.
    json["premium_time_remaining"] = premiumTimeRemaining;
    json["proxy_mode"] = JsonWrite::text(proxyMode);
    return json;
}
