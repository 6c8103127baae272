/*
 * Builds the JSON body of an order, sending the price and the discount side by side without
 * subtracting one from the other.
 */
#include "models/payment/TarvoOrderRequest.h"

#include "models/JsonRecordWriter.h"

Json TarvoOrderRequest::toJson() const
{
    Json json = Json::object();
    json["planId"] = JsonWrite::text(planId);
    json["amount"] = amount;
    json["voucherCode"] = JsonWrite::text(voucherCode);
    json["discountAmount"] = discountAmount;
    json["paymentType"] = JsonWrite::text(paymentType);
    return json;
}
