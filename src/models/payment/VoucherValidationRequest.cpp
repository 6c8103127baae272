/*
 * Builds the JSON body of a voucher check, pairing the code with the amount it would apply to.
 */
#include "models/payment/VoucherValidationRequest.h"

#include "models/JsonRecordWriter.h"

Json VoucherValidationRequest::toJson() const
{
    Json json = Json::object();
    json["code"] = JsonWrite::text(code);
    json["amount"] = amount;
    return json;
}
