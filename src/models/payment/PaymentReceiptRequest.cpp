/*
 * Builds the JSON body of a receipt upload, with amounts as JSON numbers and the image as Base64
 * text inside the body. The values go out as they stand; finalAmount is not worked out from amount
 * and discountAmount here.
 */
#include "models/payment/PaymentReceiptRequest.h"

#include "models/JsonRecordWriter.h"

Json PaymentReceiptRequest::toJson() const
{
    Json json = Json::object();
    json["planId"] = JsonWrite::text(planId);
    json["amount"] = amount;
    json["finalAmount"] = finalAmount;
    json["voucherCode"] = JsonWrite::text(voucherCode);
    json["discountAmount"] = discountAmount;
    json["paymentMethod"] = JsonWrite::text(paymentMethod);
    json["receiptImageBase64"] = JsonWrite::text(receiptImageBase64);
    json["notes"] = JsonWrite::text(notes);
    json["transactionReference"] = JsonWrite::text(transactionReference);
    return json;
}
