/*
 * Reads and writes the check-in answer and derives the verdicts callers ask for. The nested "data"
 * record is parsed by CheckinData, and its failure becomes a failure of the whole answer. The
 * verdicts then combine the outer flag with the inner status.
 */
#include "models/CheckinResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<CheckinResponse> CheckinResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("CheckinResponse"));
    CheckinResponse answer{
        .success = r.boolean("success", false),
        .message = r.text("message"),
        .timestamp = r.optionalText("timestamp"),
    };
    if (const Json* data = r.optionalObject("data")) {
        QString dataError;
        answer.data = CheckinData::fromJson(*data, &dataError);
        // The inner reason is passed on, so the final text names both records.
        if (!answer.data)
            r.fail(dataError);
    }
    return r.finish(std::move(answer), error);
}

Json CheckinResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    json["timestamp"] = JsonWrite::text(timestamp);
    json["data"] = data ? data->toJson() : Json(nullptr);
    return json;
}

bool CheckinResponse::isCheckinSuccessful() const
{
    if (!success)
        return false;
    // Without data there is no status to object, so the outer flag decides alone.
    if (!data)
        return true;
    const QString& status = data->status;
    // Only these three statuses refuse; an empty or unfamiliar one still counts as success.
    return !(status == "already_checked_in" || status == "trial_expired" || status == "error");
}

bool CheckinResponse::isAlreadyCheckedIn() const
{
    return data && data->status == "already_checked_in";
}

qint64 CheckinResponse::timeGrantedInMinutes() const
{
    // Integer division drops the rest: 3599 seconds give 59 minutes.
    return data ? data->timeGranted / 60 : 0;
}

QString CheckinResponse::toString() const
{
    return "CheckinResponse{success: " + QString(success ? "true" : "false") + ", message: " + message
           + ", data: " + (data ? data->toString() : QStringLiteral("null")) + "}";
}
