#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// One entry of the account's device list. Reads any value kind (as its text); only a
// non-object input fails (convention: models/JsonRecordReader.h).
struct UserDevice
{
    QString id;
    QString name;
    QString deviceType;
    bool isCurrent = false;
    std::optional<QString> lastSeen;

    static std::optional<UserDevice> fromJson(const Json& map, QString* error = nullptr);

    // true, a non-zero number, "1" or "true" in any capitals; anything else false.
    static bool _asBool(const Json* value);
};
