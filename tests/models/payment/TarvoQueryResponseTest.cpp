/*
 * Checks that a TarvoQueryResponse reports payment through a strict boolean and that its request
 * carries the trade number under a snake_case key.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/TarvoQueryRequest.h"
#include "models/payment/TarvoQueryResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class TarvoQueryResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void readsThePaidFlag()
    {
        const auto paid = TarvoQueryResponse::fromJson(json(R"({"success": true, "data": {"paid": true, "status": "paid", "paid_at": "x"}})"));
        QVERIFY(paid && paid->data && paid->data->paid);
        // A missing flag reads as not paid, whereas the text "true" further down fails the whole
        // read. An absent data object is accepted too, so callers must test for it before looking
        // at the flag.
        QVERIFY(!TarvoQueryResponse::fromJson(json(R"({"success": true, "data": {}})"))->data->paid);
        QVERIFY(!TarvoQueryResponse::fromJson(json(R"({"success": true})"))->data);
        QVERIFY(!TarvoQueryResponse::fromJson(json(R"({"data": {"paid": "true"}})")));
        QVERIFY(!TarvoQueryResponse::fromJson(json(R"({"data": true})")));
        QVERIFY(readWithHostileValues(json(R"({"success": true, "data": {"paid": true}})"),
                                      [](const Json& j, QString* e) { return TarvoQueryResponse::fromJson(j, e).has_value(); }) > 0);
    }

    void requestWriter()
    {
        QCOMPARE(dumped(TarvoQueryRequest{.outTradeNo = "T1"}.toJson()), QString(R"({"out_trade_no":"T1"})"));
    }
};

QV_REGISTER_TEST(TarvoQueryResponseTest)
#include "TarvoQueryResponseTest.moc"
