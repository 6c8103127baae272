#pragma once

#include "base/Json.h"
#include "models/payment/TarvoOrderData.h"

#include <QString>
#include <optional>

// The order channel's answer to an order (see models/JsonRecordReader.h).
struct TarvoOrderResponse
{
    bool success = false;
    QString message;
    std::optional<TarvoOrderData> data;

    static std::optional<TarvoOrderResponse> fromJson(const Json& map, QString* error = nullptr);
};
