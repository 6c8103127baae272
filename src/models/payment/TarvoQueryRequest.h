#pragma once

#include "base/Json.h"

#include <QString>

// The order status query.
struct TarvoQueryRequest
{
    QString outTradeNo;

    Json toJson() const; // {"out_trade_no"}
};
