/*
 * Checks how PaymentIntentResponse is read from JSON and written back. Reading accepts camelCase
 * and snake_case keys inside data and yields an empty optional when a value has the wrong kind,
 * while writing uses snake_case with explicit nulls. The hostile input test covers the outer
 * response and its data object separately.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/PaymentIntentResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class PaymentIntentResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void camelCaseWinsOverSnakeCase()
    {
        const auto snake = PaymentIntentResponse::fromJson(json(R"({"success": true, "data": {"checkout_url": "s"}})"));
        QCOMPARE(snake->data->checkoutUrl, std::optional<QString>("s"));
        QVERIFY(!snake->data->sessionId && !snake->message);
        // The checkout link has both spellings and the camelCase one is taken. The session id has
        // a null under camelCase, which counts as absent, so the snake_case value "x" is used.
        const auto both = PaymentIntentResponse::fromJson(json(R"({"data": {"checkoutUrl": "c", "checkout_url": "s", "sessionId": null, "session_id": "x"}})"));
        QCOMPARE(both->data->checkoutUrl, std::optional<QString>("c"));
        QCOMPARE(both->data->sessionId, std::optional<QString>("x"));
        QVERIFY(!PaymentIntentResponse::fromJson(Json::object())->data);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("success text") << R"({"success": "true"})";
        QTest::newRow("message number") << R"({"message": 1})";
        QTest::newRow("data list") << R"({"data": []})";
        // A camelCase value of the wrong kind is an error even though a valid snake_case value
        // stands beside it; only null or a missing key falls through.
        QTest::newRow("camel number") << R"({"data": {"clientSecret": 1, "client_secret": "s"}})";
        QTest::newRow("snake number") << R"({"data": {"session_id": 5}})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QString error;
        // The caller gets the failure twice: as an empty optional and as text in the error
        // argument.
        QVERIFY(!PaymentIntentResponse::fromJson(json(answer), &error));
        QVERIFY(!error.isEmpty());
    }

    void writers()
    {
        const auto a = PaymentIntentResponse::fromJson(json(R"({"success": true, "message": "ok", "data": {"clientSecret": "cs", "paymentIntentId": "pi"}})"));
        QCOMPARE(dumped(a->toJson()),
                 QString(R"({"success":true,"message":"ok","data":{"client_secret":"cs","publishable_key":null,)"
                         R"("checkout_url":null,"payment_intent_id":"pi","session_id":null}})"));
        QCOMPARE(dumped(PaymentIntentResponse{}.toJson()), QString(R"({"success":false,"message":null,"data":null})"));
        // The written form uses the snake_case keys, so this also shows that the reader
        // understands the writer's own output.
        QCOMPARE(dumped(PaymentIntentResponse::fromJson(a->toJson())->toJson()), dumped(a->toJson()));
    }

    void survivesHostileInput()
    {
        const PaymentIntentResponse a{.success = true, .message = "m", .data = PaymentIntentData{.clientSecret = "c"}};
        // The lambda reduces the optional to whether a value came back, which is the yes or no
        // answer passed to the helper.
        QVERIFY(readWithHostileValues(a.toJson(), [](const Json& j, QString* e) { return PaymentIntentResponse::fromJson(j, e).has_value(); }) > 0);
        QVERIFY(readWithHostileValues(a.data->toJson(), [](const Json& j, QString* e) { return PaymentIntentData::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(PaymentIntentResponseTest)
#include "PaymentIntentResponseTest.moc"
