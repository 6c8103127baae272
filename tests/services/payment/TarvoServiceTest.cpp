/*
 * Runs the order and query calls of TarvoService against a fake backend and checks both ends: the
 * request that arrives there, and the answer, failure text or console line that comes back. One
 * service and one backend are built once and shared by the slots, so a slot depends on the reset
 * that precedes it. A slot first sets an answer or a mode for a path, then runs the call to its
 * end, then reads the result and the recorded request. The two calls differ on purpose here:
 * createOrder takes a 201 and wraps its failures in a prefix, queryOrder refuses a 201 and adds no
 * prefix.
 */
#include "services/payment/PaymentClientTestSupport.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "services/payment/TarvoService.h"
#include "support/ConsoleCapture.h"
#include "support/backend/FakeBackend.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace {
// The same constant sets the answer, finds the recorded request and builds the expected timeout
// text, so the three cannot drift apart.
const QString createPath = FakeBackend::admin("/tarvo_api/create_order");
const QString queryPath = FakeBackend::admin("/tarvo_api/query_order");
} // namespace

class TarvoServiceTest : public QObject
{
    Q_OBJECT

    CheckoutTestBed _bed;
    // Points at the bed's backend and is null until initTestCase has run.
    FakeBackend* _backend = nullptr;
    // Built late because its arguments exist only once the bed is installed. Declared after _bed,
    // so it is destroyed before the bed whose client it was given.
    std::unique_ptr<TarvoService> _service;

    // The order for slots that look at the answer and not at the request: plan "7" at 9.99 with no
    // voucher and no discount.
    TarvoOrderRequest order() const { return TarvoOrderRequest{"7", 9.99, std::nullopt, 0.0, "alipay"}; }

private slots:
    void initTestCase()
    {
        // Must come first: the backend pointer, the base URL and the client are all taken from the
        // installed bed.
        _bed.install(this);
        _backend = _bed.backend;
        _service = std::make_unique<TarvoService>(_bed.baseUrl(), _bed.client());
    }

    // QTest calls this before each slot and each data row. Without it the stalling or refusing
    // mode of one slot would still hold in the next, which expects an answer.
    void init() { _backend->reset(); }

    // The stall test runs with a shorter bound, so the default needs its own check.
    void defaultTimingsAreTheProductValues() { QCOMPARE(TarvoService::Timings{}.requestTimeout, 30'000ms); }

    void anOrderIsPostedWithItsBodyAndTheTokenAsGiven()
    {
        // The order fields sit in a nested "data" object, and amount_cny is sent as the integer 68
        // to show that it is read into a double.
        _backend->setAnswer(createPath, FakeBackend::Answer::json(
            {{"success", true}, {"data", {{"out_trade_no", "QV1"}, {"qr_code", "weixin://x"}, {"amount_cny", 68}}}}));
        const TarvoOrderResponse answer =
            runTask(_service->createOrder(TarvoOrderRequest{"7", 9.99, QString("SAVE1"), 1.0, "wechat"}, "Bearer t"));
        QVERIFY(answer.success);
        QCOMPARE(answer.data->outTradeNo, QString("QV1"));
        QCOMPARE(answer.data->amountCny, 68.0);

        const auto sent = _backend->requestsTo(createPath).at(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        // Compared as text, so the names, their order and the number form all count: a discount of
        // 1.0 must go out as 1.0, not 1.
        QCOMPARE(JsonUtil::dump(sent.json()),
                 std::string(R"({"planId":"7","amount":9.99,"voucherCode":"SAVE1","discountAmount":1.0,"paymentType":"wechat"})"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // Passed on exactly: a token that has the prefix already gets it twice.
        QCOMPARE(sent.header("X-Authorization"), QByteArray("Bearer Bearer t"));
        // The token travels in X-Authorization alone; the standard header must stay unset.
        QVERIFY(!sent.hasHeader("Authorization"));
    }

    // For createOrder a 201 is no failure. A body with success false is also returned as a normal
    // answer, with its message and with data left empty, so a caller has to check success before
    // it reads data.
    void anOrderCreatedWith201IsReadLike200()
    {
        _backend->setAnswer(createPath, FakeBackend::Answer::json({{"success", false}, {"message", "busy"}}, 201));
        const TarvoOrderResponse answer = runTask(_service->createOrder(order(), "t"));
        QVERIFY(!answer.success);
        QCOMPARE(answer.message, QString("busy"));
        QVERIFY(!answer.data);
    }

    void refusedOrdersReachTheCallerWrapped_data()
    {
        // An expected text that ends in ": " is only the start of the failure, because the
        // decoder's own words follow; the other texts must match in full.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("400 with the server's message") << 400 << QByteArray(R"({"message": "Plan not found"})")
                                                       << "Error creating Tarvo order: Exception: Plan not found";
        // The body decodes but has no "message", so the text falls back to the status.
        QTest::newRow("500 without a message") << 500 << QByteArray(R"({"error": "x"})")
                                               << "Error creating Tarvo order: Exception: Failed to create order: 500";
        // Decoding comes before the status fallback: with an empty body a 500 gives a
        // FormatException, not "Failed to create order: 500".
        QTest::newRow("500 empty: the decoding fails") << 500 << QByteArray() << "Error creating Tarvo order: FormatException: ";
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html></html>") << "Error creating Tarvo order: FormatException: ";
        QTest::newRow("502 error page") << 502 << QByteArray("<!DOCTYPE html><html><body>Bad Gateway</body></html>")
                                        << "Error creating Tarvo order: FormatException: Server returned an error page (HTTP 502)";
        // A number sent as text is not converted: "68" fails with a TypeError although the status
        // and success are good.
        QTest::newRow("200 with a text amount") << 200 << QByteArray(R"({"success": true, "data": {"amount_cny": "68"}})")
                                                << "Error creating Tarvo order: TypeError: ";
    }
    void refusedOrdersReachTheCallerWrapped()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Every row is sent as application/json, so the 502 page has to be recognised by its body,
        // not by its content type.
        _backend->setAnswer(createPath, FakeBackend::Answer::raw(status, body, "application/json"));
        const QString failure = failureOf(_service->createOrder(order(), "t"));
        QVERIFY2(message.endsWith(": ") ? failure.startsWith(message) : failure == message, qPrintable(failure));
    }

    void anUnreachableBackendIsWrappedToo()
    {
        // Only the prefix is checked below, as the rest is the transport's wording.
        _backend->setMode(0, FakeBackend::Mode::refusing);
        QVERIFY(failureOf(_service->createOrder(order(), "t")).startsWith("Error creating Tarvo order: "));
    }

    // A backend that takes the connection and never answers: each call fails at its bound
    // with its usual wrapping, the transport's "timed out" inside.
    void aStalledBackendFailsAtTheBound()
    {
        // A second service with a short bound; the shared one would hold the test for 30 seconds.
        TarvoService quick(_bed.baseUrl(), _bed.client(), {.requestTimeout = CheckoutTestBed::requestBound});
        _backend->setMode(0, FakeBackend::Mode::stalling);
        QCOMPARE(failureOf(quick.createOrder(order(), "t"), CheckoutTestBed::hungAfterMs),
                 "Error creating Tarvo order: " + _bed.timedOut(createPath));
        // The query's timeout text arrives bare, where the order's has the prefix in front.
        QCOMPARE(failureOf(quick.queryOrder(TarvoQueryRequest{"QV1"}, "t"), CheckoutTestBed::hungAfterMs),
                 _bed.timedOut(queryPath));
    }

    void aQueryIsReadAndLogged()
    {
        _backend->setAnswer(queryPath, FakeBackend::Answer::json({{"success", true}, {"data", {{"paid", true}, {"status", "paid"}}}}));
        // Created before the call, so that the lines logged during it are caught.
        ConsoleCapture console(false);
        const TarvoQueryResponse answer = runTask(_service->queryOrder(TarvoQueryRequest{"QV1"}, "t"));
        QVERIFY(answer.success && answer.data && answer.data->paid);
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(queryPath).at(0).json()), std::string(R"({"out_trade_no":"QV1"})"));
        QVERIFY(console.contains("[TarvoService] Querying order: QV1"));
        QVERIFY(console.contains("[TarvoService] Query response status: 200"));
        QVERIFY(console.contains("[TarvoService] Parsed response - success: true, paid: true"));

        // Replaces the answer for the same path. With no "data" there is no paid value, and the
        // log must say null rather than false.
        _backend->setAnswer(queryPath, FakeBackend::Answer::json({{"success", false}}));
        runTask(_service->queryOrder(TarvoQueryRequest{"QV1"}, "t"));
        QVERIFY(console.contains("[TarvoService] Parsed response - success: false, paid: null"));
    }

    // The body says success, but the status decides: a query accepts no 201, unlike createOrder.
    void aQueryAnsweredOtherThan200Fails()
    {
        _backend->setAnswer(queryPath, FakeBackend::Answer::json({{"success", true}}, 201));
        ConsoleCapture console(false);
        try {
            runTask(_service->queryOrder(TarvoQueryRequest{"QV1"}, "t"));
            // QFAIL leaves the slot, so a call that wrongly succeeds never gets to the console
            // check below.
            QFAIL("a 201 query was accepted");
        } catch (const std::exception& error) {
            QCOMPARE(QString(error.what()), QString("Exception: Failed to query order: 201"));
        }
        // The failure is both logged and thrown, with the same text.
        QVERIFY(console.contains("[TarvoService] Query error: Exception: Failed to query order: 201"));
    }
};

QV_REGISTER_TEST(TarvoServiceTest)
#include "TarvoServiceTest.moc"
