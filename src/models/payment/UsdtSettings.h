#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// Where a USDT transfer goes (see models/JsonRecordReader.h).
struct UsdtSettings
{
    QString walletAddress;
    QString network = QStringLiteral("TRC20");
    std::optional<QString> qrCodeUrl;

    static std::optional<UsdtSettings> fromJson(const Json& map, QString* error = nullptr);
};
