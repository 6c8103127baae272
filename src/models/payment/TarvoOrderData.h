#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The data of an order answer; the other keys of the answer are not kept
// (see models/JsonRecordReader.h).
struct TarvoOrderData
{
    QString outTradeNo;
    std::optional<QString> payUrl;
    std::optional<QString> qrCode;
    double amountCny = 0.0;
    bool testMode = false;
    double originalAmount = 0.0;
    double discountAmount = 0.0;

    static std::optional<TarvoOrderData> fromJson(const Json& map, QString* error = nullptr);
};
