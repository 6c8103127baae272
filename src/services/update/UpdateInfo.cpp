/*
 * Turns the update check's JSON answer into an UpdateInfo, field by field: one value of the wrong
 * kind throws and so discards the whole record, while a missing one leaves a default.
 */
#include "services/update/UpdateInfo.h"

#include <stdexcept>

namespace {

[[noreturn]] void wrongKind(std::string_view key, const char* expected)
{
    // UpdateService::checkForUpdate() catches and logs this, for example: "force_update" is not a
    // boolean.
    throw std::invalid_argument("\"" + std::string(key) + "\" is not a " + expected);
}

QString textField(const Json& json, std::string_view key)
{
    const auto read = JsonUtil::readText(json, key);
    if (read.wrongKind())
        wrongKind(key, "text");
    return read.valueOr(QString());
}

bool booleanField(const Json& json, std::string_view key)
{
    const auto read = JsonUtil::readBoolean(json, key);
    if (read.wrongKind())
        wrongKind(key, "boolean");
    return read.valueOr(false);
}

} // namespace

UpdateInfo UpdateInfo::fromJson(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("the update answer is not a JSON object");
    UpdateInfo info;
    info.currentVersion = textField(json, "current_version");
    info.latestVersion = textField(json, "latest_version");
    info.updateAvailable = booleanField(json, "update_available");
    info.forceUpdate = booleanField(json, "force_update");
    info.updateUrl = textField(json, "update_url");
    info.changelog = textField(json, "changelog");
    info.releaseDate = textField(json, "release_date");
    // Tested first because find()'s result is dereferenced; without the key fileSize stays unset,
    // and the download limit rests on the Content-Length or the size cap.
    if (!JsonUtil::isAbsent(json, "file_size"))
        info.fileSize = JsonUtil::textOf(*JsonUtil::find(json, "file_size"));
    return info;
}

UpdateInfo UpdateInfo::noUpdate(const QString& currentVersion)
{
    UpdateInfo info;
    // Equal versions, with updateAvailable left false, mark the record as up to date.
    info.currentVersion = currentVersion;
    info.latestVersion = currentVersion;
    return info;
}
