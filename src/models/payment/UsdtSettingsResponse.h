#pragma once

#include "base/Json.h"
#include "models/payment/UsdtSettings.h"

#include <QString>
#include <optional>

// The answer carrying the USDT settings (see models/JsonRecordReader.h).
struct UsdtSettingsResponse
{
    bool success = false;
    QString message;
    std::optional<UsdtSettings> data;

    static std::optional<UsdtSettingsResponse> fromJson(const Json& map, QString* error = nullptr);
};
