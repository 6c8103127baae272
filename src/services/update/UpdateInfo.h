#pragma once

#include "base/Json.h"

#include <QMetaType>
#include <QString>
#include <optional>

// What the backend's update check says about the newest client.
struct UpdateInfo
{
    QString currentVersion;
    QString latestVersion;
    bool updateAvailable = false;
    bool forceUpdate = false;
    QString updateUrl;
    QString changelog;
    QString releaseDate;
    std::optional<QString> fileSize; // any JSON value, as its text

    // Reads the keys at the top level of the answer. A present value of another kind than the
    // field's (a number for a text, a text for a boolean) throws std::invalid_argument.
    static UpdateInfo fromJson(const Json& json);

    // The record a manual check answers when the running version is the newest.
    static UpdateInfo noUpdate(const QString& currentVersion);

    bool operator==(const UpdateInfo&) const = default;
};

Q_DECLARE_METATYPE(UpdateInfo)
