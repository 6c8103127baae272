/*
 * Checks the JSON body of a PaymentReceiptRequest and the reading of its PaymentReceiptResponse.
 * The request is compared as text, so key order, number format and nulls are fixed along with the
 * values. The response is read strictly: a missing message becomes empty text, but one of the
 * wrong kind fails the read.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/PaymentReceiptRequest.h"
#include "models/payment/PaymentReceiptResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class PaymentReceiptRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void writesNineKeysInOrder()
    {
        // Unset optional fields are written as null, while the empty notes stay an empty string.
        // The whole amount 10 comes out as 10.0, and the payment method falls back to USDT.
        const PaymentReceiptRequest request{.planId = "3", .amount = 10, .finalAmount = 10, .receiptImageBase64 = "aGk=", .notes = ""};
        QCOMPARE(dumped(request.toJson()),
                 QString(R"({"planId":"3","amount":10.0,"finalAmount":10.0,"voucherCode":null,"discountAmount":0.0,)"
                         R"("paymentMethod":"USDT","receiptImageBase64":"aGk=","notes":"","transactionReference":null})"));
        const PaymentReceiptRequest withVoucher{.planId = "3", .amount = 10, .finalAmount = 7.5, .voucherCode = "SAVE",
                                                .discountAmount = 2.5, .transactionReference = "tx"};
        // Setting the voucher and the reference changes values but not the set of keys or their
        // order.
        QCOMPARE(keysOf(withVoucher.toJson()), QStringList({"planId", "amount", "finalAmount", "voucherCode", "discountAmount",
                                                            "paymentMethod", "receiptImageBase64", "notes", "transactionReference"}));
        QCOMPARE(dumped(withVoucher.toJson().at("voucherCode")), QString(R"("SAVE")"));
    }

    void readsTheAnswer()
    {
        // The answer has no message, and the entries inside data do not disturb the read.
        const auto a = PaymentReceiptResponse::fromJson(json(R"({"success": true, "data": {"payment_id": 1, "status": "pending"}})"));
        QVERIFY(a && a->success);
        QCOMPARE(a->message, QString());
        QVERIFY(!PaymentReceiptResponse::fromJson(json(R"({"message": 404})")));
        QVERIFY(!PaymentReceiptResponse::fromJson(json(R"({"success": "yes"})")));
        QVERIFY(readWithHostileValues(json(R"({"success": true, "message": "m"})"),
                                      [](const Json& j, QString* e) { return PaymentReceiptResponse::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(PaymentReceiptRequestTest)
#include "PaymentReceiptRequestTest.moc"
