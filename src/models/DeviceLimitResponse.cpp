/*
 * Converts the device-limit answer and its list of devices between JSON and structs. Each list
 * entry has its own reader, whose error is handed to the answer's reader, so one verdict covers
 * the whole tree. Merging nested fields is a separate step that fromJson does not do itself: a
 * caller with a raw answer runs fieldsOf first.
 */
#include "models/DeviceLimitResponse.h"

#include "models/JsonRecordReader.h"
#include "models/JsonRecordWriter.h"

std::optional<DeviceLimitResponse::DeviceInfo> DeviceLimitResponse::DeviceInfo::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("DeviceInfo"));
    // A default instance lends its member initialisers as fallbacks, so the default name and email
    // are set in one place.
    const DeviceInfo d;
    DeviceInfo info{
        .deviceId = r.text("device_id"),
        .deviceName = r.text("device_name", d.deviceName),
        .email = r.text("email", d.email),
        .lastUsedAt = r.optionalText("last_used_at"),
    };
    return r.finish(std::move(info), error);
}

Json DeviceLimitResponse::DeviceInfo::toJson() const
{
    Json json = Json::object();
    json["device_id"] = JsonWrite::text(deviceId);
    json["device_name"] = JsonWrite::text(deviceName);
    json["email"] = JsonWrite::text(email);
    if (lastUsedAt)
        json["last_used_at"] = JsonWrite::text(lastUsedAt);
    return json;
}

std::optional<DeviceLimitResponse> DeviceLimitResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("DeviceLimitResponse"));
    QList<DeviceInfo> devices;
    if (const Json* list = r.value("connected_devices")) {
        if (!list->is_array()) {
            r.failKind("connected_devices", "an array of objects");
        } else {
            for (const Json& entry : *list) {
                QString entryError;
                const auto device = entry.is_object() ? DeviceInfo::fromJson(entry, &entryError) : std::nullopt;
                // One bad entry fails the whole answer, because the reader then holds an error.
                // Later entries could not change that or the reason kept, so the loop stops.
                if (!device) {
                    r.fail(entry.is_object() ? entryError
                                             : QStringLiteral("\"connected_devices\" holds a %1, not an object")
                                                   .arg(QLatin1String(JsonRecordReader::kindName(entry))));
                    break;
                }
                devices.append(*device);
            }
        }
    }
    // The first of the three keys with a non-null value wins: a null "max_devices" beside
    // "device_limit": 3 gives 3. If none has one, the name stays "max_devices" and the read below
    // gives 1. A wrong kind under the chosen key is a failure; the next key is not tried.
    std::string_view maxKey = "max_devices";
    for (std::string_view key : {"max_devices", "plan_max_devices", "device_limit"}) {
        if (r.has(key)) {
            maxKey = key;
            break;
        }
    }
    DeviceLimitResponse answer{
        .success = r.boolean("success", false),
        .message = r.text("message"),
        .currentDevices = r.integer("current_devices", 0),
        .maxDevices = r.integer(maxKey, 1),
        .canConnect = r.boolean("can_connect", false),
        .deviceId = r.optionalText("device_id"),
        .connectedDevices = devices,
    };
    return r.finish(std::move(answer), error);
}

Json DeviceLimitResponse::toJson() const
{
    Json json = Json::object();
    json["success"] = success;
    json["message"] = JsonWrite::text(message);
    json["current_devices"] = currentDevices;
    json["max_devices"] = maxDevices;
    json["can_connect"] = canConnect;
    json["device_id"] = JsonWrite::text(deviceId);
    Json devices = Json::array();
    for (const DeviceInfo& device : connectedDevices)
        devices.push_back(device.toJson());
    json["connected_devices"] = std::move(devices);
    return json;
}

Json DeviceLimitResponse::fieldsOf(const Json& answer)
{
    Json fields = answer;
    const Json* data = JsonUtil::find(answer, "data");
    if (!data || !data->is_object())
        return fields;
    for (const auto& [key, value] : data->items()) {
        // The top level wins: {"success": true, "data": {"success": false, "max_devices": 5}}
        // keeps true and gains 5. A top-level null also counts as present here. "data" itself
        // stays in the result.
        if (!fields.contains(key))
            fields[key] = value;
    }
    return fields;
}
