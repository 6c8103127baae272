/*
 * Checks reading a TarvoOrderResponse and writing a TarvoOrderRequest. Amounts in the answer must
 * be JSON numbers, while absent ones fall back to zero and absent optional fields stay unset. A
 * wrong kind inside data makes the whole response fail, not just that field.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/TarvoOrderRequest.h"
#include "models/payment/TarvoOrderResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class TarvoOrderResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheOrderData()
    {
        // The amount 68 is a JSON integer and is read as 68.0. The textual exchange rate does not
        // make the read fail.
        const auto a = TarvoOrderResponse::fromJson(json(R"({"success": true, "data": {"out_trade_no": "T1", "qr_code": "weixin-qr-x", "amount_cny": 68, "original_amount": 70.5, "payment_id": 9, "exchange_rate": "7.2"}})"));
        QVERIFY(a && a->data);
        QCOMPARE(a->data->outTradeNo, QString("T1"));
        QCOMPARE(a->data->amountCny, 68.0);
        QCOMPARE(a->data->originalAmount, 70.5);
        QCOMPARE(a->data->discountAmount, 0.0);
        // Optional fields that are absent stay unset, so a missing test mode is not the same as
        // false.
        QVERIFY(!a->data->payUrl && !a->data->testMode);
        // An answer without data is still a valid response; the caller has to check data before
        // using it.
        QVERIFY(!TarvoOrderResponse::fromJson(json(R"({"success": false, "message": "no"})"))->data);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        // Text is not converted to a number here, in contrast to the amounts of
        // VoucherValidationResponse.
        QTest::newRow("amount as text") << R"({"data": {"amount_cny": "68"}})";
        QTest::newRow("trade number as number") << R"({"data": {"out_trade_no": 1}})";
        QTest::newRow("test mode as number") << R"({"data": {"test_mode": 1}})";
        QTest::newRow("data as list") << R"({"data": [1]})";
        QTest::newRow("message as bool") << R"({"message": false})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QVERIFY(!TarvoOrderResponse::fromJson(json(answer)));
    }

    void requestWriter()
    {
        const TarvoOrderRequest request{.planId = "4", .amount = 9.9, .discountAmount = 0, .paymentType = "alipay"};
        QCOMPARE(dumped(request.toJson()),
                 QString(R"({"planId":"4","amount":9.9,"voucherCode":null,"discountAmount":0.0,"paymentType":"alipay"})"));
        // Only the voucher key is compared, since the full layout with a null voucher is covered
        // just above.
        QCOMPARE(dumped(TarvoOrderRequest{.voucherCode = "V"}.toJson().at("voucherCode")), QString(R"("V")"));
    }

    void survivesHostileInput()
    {
        const Json valid = json(R"({"success": true, "message": "m", "data": {"out_trade_no": "T1", "pay_url": "u", "qr_code": "q", "amount_cny": 1, "test_mode": true, "original_amount": 1, "discount_amount": 0}})");
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return TarvoOrderResponse::fromJson(j, e).has_value(); }) > 0);
        // The data object is also given to its own reader, so its fields are replaced at the top
        // level of the input as well.
        QVERIFY(readWithHostileValues(valid.at("data"), [](const Json& j, QString* e) { return TarvoOrderData::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(TarvoOrderResponseTest)
#include "TarvoOrderResponseTest.moc"
