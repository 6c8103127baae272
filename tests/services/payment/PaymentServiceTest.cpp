/*
 * Checks PaymentService over HTTP against a fake backend, both for the requests it sends and for
 * the failures its caller sees. One service and one backend serve the whole class, and init resets
 * the backend before each test. A test sets the answer for a path, runs the call, and then reads
 * the recorded request or the text that failureOf makes of the exception. A status of refusal, an
 * unreadable body, a stalled server and a refused connection all surface as one exception whose
 * message starts with the name of the operation.
 */
#include "services/payment/PaymentClientTestSupport.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "services/payment/PaymentService.h"
#include "support/backend/FakeBackend.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace {
// Serves to set the answer, to look up the recorded request and to build the expected timeout
// text.
const QString settingsPath = FakeBackend::admin("/payment_api/get_usdt_settings");
const QString receiptPath = FakeBackend::admin("/payment_api/submit_receipt");
} // namespace

class PaymentServiceTest : public QObject
{
    Q_OBJECT

    CheckoutTestBed _bed;
    // Borrowed from _bed, which creates it in install(); null until initTestCase has run.
    FakeBackend* _backend = nullptr;
    std::unique_ptr<PaymentService> _service;

    PaymentReceiptRequest receipt() const
    {
        // The two nullopt values are the voucher code and the transaction reference, which the
        // upload test expects as null in the body, not as missing keys.
        return PaymentReceiptRequest{"7", 9.99, 9.99, std::nullopt, 0.0, "USDT", "aGVsbG8=", "paid at noon", std::nullopt};
    }

private slots:
    void initTestCase()
    {
        _bed.install(this);
        _backend = _bed.backend;
        // Has to follow install(): baseUrl() reads the backend's origin, and client() takes its
        // factory from the PlatformContext the backend was installed into.
        _service = std::make_unique<PaymentService>(_bed.baseUrl(), _bed.client());
    }

    void init() { _backend->reset(); }

    void defaultTimingsAreTheProductValues() { QCOMPARE(PaymentService::Timings{}.requestTimeout, 30'000ms); }

    void theSettingsAreFetchedWithoutAToken()
    {
        _backend->setAnswer(settingsPath, FakeBackend::Answer::json(
            {{"success", true}, {"data", {{"wallet_address", "TXYZ"}, {"min_amount", 5}}}}));
        const UsdtSettingsResponse answer = runTask(_service->getUsdtSettings());
        QVERIFY(answer.success);
        QCOMPARE(answer.data->walletAddress, QString("TXYZ"));
        // The answer above names no network, so this is the value filled in for a missing one.
        QCOMPARE(answer.data->network, QString("TRC20"));

        const auto sent = _backend->requestsTo(settingsPath).at(0);
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!sent.hasHeader("X-Authorization"));
        QVERIFY(!sent.hasHeader("Authorization"));
        QVERIFY(sent.body.isEmpty());
    }

    void settingsFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // The body claims success, yet the status alone decides the failure.
        QTest::newRow("bad status") << 500 << QByteArray(R"({"success": true})")
                                    << "Error getting USDT settings: Exception: Failed to get USDT settings: 500";
        QTest::newRow("not JSON") << 200 << QByteArray("oops") << "Error getting USDT settings: FormatException: ";
        // A text where a boolean is expected is an error; "yes" is not converted to true.
        QTest::newRow("wrong kind") << 200 << QByteArray(R"({"success": "yes"})") << "Error getting USDT settings: TypeError: ";
    }
    void settingsFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        _backend->setAnswer(settingsPath, FakeBackend::Answer::raw(status, body, "application/json"));
        const QString failure = failureOf(_service->getUsdtSettings());
        // A message ending in ": " is a prefix, because the parser's own wording follows it; the
        // other row must match to the last character.
        QVERIFY2(message.endsWith(": ") ? failure.startsWith(message) : failure == message, qPrintable(failure));
    }

    void aReceiptIsUploadedWithItsNineKeys()
    {
        _backend->setAnswer(receiptPath, FakeBackend::Answer::json(
            {{"success", false}, {"message", "duplicate"}, {"data", {{"payment_id", 3}}}}));
        const PaymentReceiptResponse answer = runTask(_service->submitPaymentReceipt(receipt(), "tok"));
        QVERIFY(!answer.success); // answered, not raised
        QCOMPARE(answer.message, QString("duplicate"));

        const auto sent = _backend->requestsTo(receiptPath).at(0);
        // Comparing the dumped text also fixes the order of the keys, the explicit nulls and 0.0
        // as a fraction, which a comparison of single values would miss.
        QCOMPARE(JsonUtil::dump(sent.json()),
                 std::string(R"({"planId":"7","amount":9.99,"finalAmount":9.99,"voucherCode":null,"discountAmount":0.0,)"
                             R"("paymentMethod":"USDT","receiptImageBase64":"aGVsbG8=","notes":"paid at noon","transactionReference":null})"));
        QCOMPARE(sent.header("X-Authorization"), QByteArray("Bearer tok"));
        QVERIFY(!sent.hasHeader("Authorization"));

        // 201 counts as accepted too.
        _backend->setAnswer(receiptPath, FakeBackend::Answer::json({{"success", true}}, 201));
        QVERIFY(runTask(_service->submitPaymentReceipt(receipt(), "tok")).success);
    }

    void aStalledBackendFailsAtTheBound()
    {
        // A service of its own with a bound of 300ms, so the shared one keeps its timings. The
        // wait of 5000ms leaves ample room: a call that ignored its bound would fail the
        // comparison and not block the run.
        PaymentService quick(_bed.baseUrl(), _bed.client(), {.requestTimeout = CheckoutTestBed::requestBound});
        _backend->setMode(0, FakeBackend::Mode::stalling);
        QCOMPARE(failureOf(quick.getUsdtSettings(), CheckoutTestBed::hungAfterMs),
                 "Error getting USDT settings: " + _bed.timedOut(settingsPath));
        QCOMPARE(failureOf(quick.submitPaymentReceipt(receipt(), "tok"), CheckoutTestBed::hungAfterMs),
                 "Error submitting payment receipt: " + _bed.timedOut(receiptPath));
    }

    void aRefusedReceiptIsWrapped()
    {
        _backend->setAnswer(receiptPath, FakeBackend::Answer::json({{"message", "too large"}}, 413));
        QCOMPARE(failureOf(_service->submitPaymentReceipt(receipt(), "tok")),
                 QString("Error submitting payment receipt: Exception: Failed to submit payment receipt: 413"));
        // Here no status arrives at all. The text behind the prefix comes from the network layer,
        // so only the prefix is compared.
        _backend->setMode(0, FakeBackend::Mode::refusing);
        QVERIFY(failureOf(_service->submitPaymentReceipt(receipt(), "tok")).startsWith("Error submitting payment receipt: "));
    }
};

QV_REGISTER_TEST(PaymentServiceTest)
#include "PaymentServiceTest.moc"
