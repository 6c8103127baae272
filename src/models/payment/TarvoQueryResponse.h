#pragma once

#include "base/Json.h"
#include "models/payment/TarvoQueryData.h"

#include <optional>

// The order channel's answer to a status query (see models/JsonRecordReader.h).
struct TarvoQueryResponse
{
    bool success = false;
    std::optional<TarvoQueryData> data;

    static std::optional<TarvoQueryResponse> fromJson(const Json& map, QString* error = nullptr);
};
