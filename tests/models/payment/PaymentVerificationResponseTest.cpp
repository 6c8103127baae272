/*
 * Checks how a PaymentVerificationResponse decides that a payment is done and how it and its
 * request are written. Status and activation are read from the nested data object but written flat
 * at the top level. isPaid is tested against a table of answers, and wrong kinds must give an
 * empty optional.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/PaymentVerificationRequest.h"
#include "models/payment/PaymentVerificationResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class PaymentVerificationResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void paidStatus_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("paid");
        QTest::newRow("camel paid") << R"({"success": true, "data": {"paymentStatus": "paid"}})" << true;
        QTest::newRow("succeeded") << R"({"data": {"payment_status": "succeeded"}})" << true;
        // With both spellings present snake_case decides, the reverse of PaymentIntentResponse, so
        // pending beats paid here.
        QTest::newRow("snake wins") << R"({"data": {"payment_status": "pending", "paymentStatus": "paid"}})" << false;
        // The comparison is case-sensitive: "Paid" is a readable status but does not count as
        // paid.
        QTest::newRow("other text") << R"({"data": {"payment_status": "Paid"}})" << false;
        QTest::newRow("top level is not read") << R"({"payment_status": "paid"})" << false;
        QTest::newRow("no data") << R"({})" << false;
    }
    void paidStatus()
    {
        QFETCH(QString, answer);
        QFETCH(bool, paid);
        const auto a = PaymentVerificationResponse::fromJson(json(answer));
        // Rows expecting false still have to parse, so an unpaid answer is kept apart from a
        // malformed one.
        QVERIFY(a);
        QCOMPARE(a->isPaid(), paid);
    }

    void readsActivationAndWritesFlat()
    {
        const auto a = PaymentVerificationResponse::fromJson(json(R"({"success": true, "message": "m", "data": {"subscriptionActivated": true, "payment_status": "paid"}})"));
        QCOMPARE(a->subscriptionActivated, std::optional<bool>(true));
        // Written output is not meant to be read back: the status now stands at the top level,
        // where the reader ignores it, as the paidStatus table shows.
        QCOMPARE(dumped(a->toJson()), QString(R"({"success":true,"message":"m","payment_status":"paid","subscription_activated":true})"));
        // A missing activation stays unset instead of turning into false, so callers can tell
        // unknown from refused.
        QVERIFY(!PaymentVerificationResponse::fromJson(json(R"({"data": {}})"))->subscriptionActivated);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("data text") << R"({"data": "paid"})";
        QTest::newRow("status number") << R"({"data": {"payment_status": 1}})";
        QTest::newRow("activation text") << R"({"data": {"subscription_activated": "true"}})";
        QTest::newRow("success number") << R"({"success": 1})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QVERIFY(!PaymentVerificationResponse::fromJson(json(answer)));
    }

    void requestWriter()
    {
        // The id that was not set is still written, as null, ahead of the session id.
        QCOMPARE(dumped(PaymentVerificationRequest{.sessionId = "cs_1"}.toJson()),
                 QString(R"({"payment_intent_id":null,"session_id":"cs_1"})"));
    }

    void survivesHostileInput()
    {
        const Json valid = json(R"({"success": true, "message": "m", "data": {"payment_status": "paid", "subscription_activated": true}})");
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return PaymentVerificationResponse::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(PaymentVerificationResponseTest)
#include "PaymentVerificationResponseTest.moc"
