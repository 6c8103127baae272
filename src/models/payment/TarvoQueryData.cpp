/*
 * Reads the paid flag of an order; a missing "paid" counts as not paid.
 */
#include "models/payment/TarvoQueryData.h"

#include "models/JsonRecordReader.h"

std::optional<TarvoQueryData> TarvoQueryData::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("TarvoQueryData"));
    TarvoQueryData data{.paid = r.boolean("paid", false)};
    return r.finish(std::move(data), error);
}
