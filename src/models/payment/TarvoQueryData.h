#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The status data of an order; only "paid" is kept (see models/JsonRecordReader.h).
struct TarvoQueryData
{
    bool paid = false;

    static std::optional<TarvoQueryData> fromJson(const Json& map, QString* error = nullptr);
};
