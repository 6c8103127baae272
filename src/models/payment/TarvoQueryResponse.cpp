/*
 * Reads the answer to a status query. success belongs to the answer and paid to the nested data,
 * so success alone does not mean the order was paid.
 */
#include "models/payment/TarvoQueryResponse.h"

#include "models/payment/PaymentRecordReading.h"

std::optional<TarvoQueryResponse> TarvoQueryResponse::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("TarvoQueryResponse"));
    TarvoQueryResponse answer{
        .success = r.boolean("success", false),
        .data = PaymentRecordReading::nested<TarvoQueryData>(r, "data"),
    };
    return r.finish(std::move(answer), error);
}
