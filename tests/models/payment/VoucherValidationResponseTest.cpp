/*
 * Checks a VoucherValidationResponse, whose two amounts are read leniently while its flags and
 * message are read strictly. An amount may be a number or numeric text, and anything unusable in
 * the table becomes zero instead of failing the read. The request writer is checked at the end.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/VoucherValidationRequest.h"
#include "models/payment/VoucherValidationResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class VoucherValidationResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void amounts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("amount");
        // The value column holds raw JSON, so the inner quotes decide the kind: this row is text,
        // while the plain 3 below is a number.
        QTest::newRow("text 2.50") << R"("2.50")" << 2.5;
        QTest::newRow("unreadable text") << R"("two")" << 0.0;
        QTest::newRow("integer 3") << "3" << 3.0;
        QTest::newRow("real") << "1.25" << 1.25;
        QTest::newRow("boolean") << "true" << 0.0;
        QTest::newRow("object") << "{}" << 0.0;
        // Qt can convert the text "inf" to infinity, so this row makes sure that no infinite
        // amount gets through.
        QTest::newRow("text inf") << R"("inf")" << 0.0;
    }
    void amounts()
    {
        QFETCH(QString, value);
        QFETCH(double, amount);
        // The same fragment is placed in both amounts, so each row checks that they follow the
        // same rules.
        const auto a = VoucherValidationResponse::fromJson(json(R"({"discount_amount": )" + value + R"(, "final_amount": )" + value + "}"));
        QVERIFY(a);
        QCOMPARE(a->discountAmount, amount);
        QCOMPARE(a->finalAmount, amount);
    }

    void readsFlagsStrictly()
    {
        const auto a = VoucherValidationResponse::fromJson(json(R"({"success": true, "valid": true, "message": "ok", "voucher": {"id": 1}})"));
        QVERIFY(a && a->success && a->valid);
        QCOMPARE(a->message, QString("ok"));
        const auto empty = VoucherValidationResponse::fromJson(Json::object());
        QVERIFY(!empty->success && !empty->valid && empty->message.isEmpty());
        // The flag is not converted from text, unlike the amounts: "true" in quotes fails the
        // read.
        QVERIFY(!VoucherValidationResponse::fromJson(json(R"({"valid": "true"})")));
        QVERIFY(!VoucherValidationResponse::fromJson(json(R"({"message": 1})")));
        QVERIFY(readWithHostileValues(json(R"({"success": true, "valid": true, "message": "m", "discount_amount": 1, "final_amount": 2})"),
                                      [](const Json& j, QString* e) { return VoucherValidationResponse::fromJson(j, e).has_value(); }) > 0);
    }

    void requestWriter()
    {
        QCOMPARE(dumped(VoucherValidationRequest{.code = "SAVE10", .amount = 9.9}.toJson()), QString(R"({"code":"SAVE10","amount":9.9})"));
    }
};

QV_REGISTER_TEST(VoucherValidationResponseTest)
#include "VoucherValidationResponseTest.moc"
