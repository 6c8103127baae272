/*
 * Builds the JSON body of a status query, which names the order by its trade number.
 */
#include "models/payment/TarvoQueryRequest.h"

#include "models/JsonRecordWriter.h"

Json TarvoQueryRequest::toJson() const
{
    Json json = Json::object();
    json["out_trade_no"] = JsonWrite::text(outTradeNo);
    return json;
}
