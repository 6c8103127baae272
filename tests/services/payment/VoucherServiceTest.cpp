/*
 * Checks the one call of VoucherService, validateVoucher, against a fake backend: the request it
 * sends, how it reads the discount, what it logs and how its failures are worded. The service and
 * the backend are shared by the slots and the backend is reset before each. A slot sets the
 * answer, opens a console capture where the log matters, runs the call and compares. The wording
 * depends on the answer: a refusal with a JSON body is quoted in full, a body that is not JSON is
 * replaced by a short text in two languages.
 */
#include "services/payment/PaymentClientTestSupport.h"
#include "base/LocalizedError.h"
#include "platform/PlatformContext.h"
#include "services/payment/VoucherService.h"
#include "support/ConsoleCapture.h"
#include "support/backend/FakeBackend.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QTest>

namespace {
const QString validatePath = FakeBackend::admin("/voucher_api/validate");
} // namespace

class VoucherServiceTest : public QObject
{
    Q_OBJECT

    CheckoutTestBed _bed;
    // Belongs to the bed; null before initTestCase.
    FakeBackend* _backend = nullptr;
    // Needs the bed's base URL, so it cannot be built together with the test object.
    std::unique_ptr<VoucherService> _service;

private slots:
    void initTestCase()
    {
        // Comes before the two lines below, which read the backend and the URL from the bed.
        _bed.install(this);
        _backend = _bed.backend;
        _service = std::make_unique<VoucherService>(_bed.baseUrl());
    }

    // Clears the stalling and refusing modes and the answers that an earlier slot or row left
    // behind.
    void init() { _backend->reset(); }

    // Pins the default, since the stall test replaces it with a shorter bound.
    void defaultTimingsAreTheProductValues() { QCOMPARE(VoucherService::Timings{}.requestTimeout, 30'000ms); }

    void aVoucherIsCheckedAgainstThePrice()
    {
        // The discount comes as the text "2.50" and the final amount as a number; both must be
        // read as doubles. The figures agree with the price below: 10 - 2.5 = 7.5.
        _backend->setAnswer(validatePath, FakeBackend::Answer::json(
            {{"success", true}, {"valid", true}, {"discount_amount", "2.50"}, {"final_amount", 7.5}}));
        ConsoleCapture console(false);
        const VoucherValidationResponse answer = runTask(_service->validateVoucher("SAVE25", "tok", 10));
        QVERIFY(answer.success && answer.valid);
        QCOMPARE(answer.discountAmount, 2.5);
        QCOMPARE(answer.finalAmount, 7.5);

        const auto sent = _backend->requestsTo(validatePath).at(0);
        // The price was passed as the integer 10 and must go out as 10.0; the log line checked
        // below shows it in the same form.
        QCOMPARE(JsonUtil::dump(sent.json()), std::string(R"({"code":"SAVE25","amount":10.0})"));
        QCOMPARE(sent.header("X-Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(console.contains("[VoucherService] Validating voucher: SAVE25, amount: 10.0"));
        // The logged URL is the complete one, origin and path joined.
        QVERIFY(console.contains("[VoucherService] URL: " + _backend->origin(0) + validatePath));
        QVERIFY(console.contains("[VoucherService] Response status: 200"));
        // Looks for the token followed by a quote, as it would stand at the end of a quoted header
        // value.
        QVERIFY(!console.text().contains("tok\""));
    }

    void aRefusedVoucherFailsWithStatusAndBody()
    {
        const QByteArray body = R"({"message": "Voucher not found"})";
        _backend->setAnswer(validatePath, FakeBackend::Answer::raw(404, body, "application/json"));
        ConsoleCapture console(false);
        // The text here starts at "HTTP 404", while the logged error line has "Exception: " in
        // front of it.
        QCOMPARE(failureOf(_service->validateVoucher("NOPE", "tok", 9.99)), "HTTP 404: " + QString::fromUtf8(body));
        // indexOf matches whole lines and gives -1 when there is none.
        const int bodyLine = console.lines().indexOf("[VoucherService] Response body: " + QString::fromUtf8(body));
        const int errorLine = console.lines().indexOf("[VoucherService] Error: Exception: HTTP 404: " + QString::fromUtf8(body));
        QVERIFY(bodyLine >= 0);
        // Also covers a missing error line: -1 can never be greater than a bodyLine of 0 or more.
        QVERIFY(errorLine > bodyLine);
    }

    // An answer that is not JSON (a proxy's error page, its text, nothing) is named by a short
    // text with its status, in English and Chinese, never quoted.
    void anAnswerThatIsNotJsonIsNamedNotQuoted_data()
    {
        // With an error status the text leads with "HTTP n:" and the reason follows. With a 200
        // the decoding is what failed, so it is a FormatException and the status moves to the end
        // in brackets.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("502 error page") << 502 << QByteArray("<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>")
                                        << QByteArray("text/html") << "Exception: HTTP 502: Server returned an error page"
                                        << "Exception: HTTP 502: 服务器返回错误页面";
        // Neither JSON nor HTML, so it gets the general wording instead of the error page one.
        QTest::newRow("503 proxy text") << 503 << QByteArray("upstream connect error") << QByteArray("text/plain")
                                        << "Exception: HTTP 503: Invalid JSON response" << "Exception: HTTP 503: 无效的JSON响应";
        QTest::newRow("504 nothing") << 504 << QByteArray() << QByteArray("text/plain")
                                     << "Exception: HTTP 504: Empty response body" << "Exception: HTTP 504: 服务器返回空响应";
        QTest::newRow("200 error page") << 200 << QByteArray("<html><body>Portal</body></html>") << QByteArray("text/html")
                                        << "FormatException: Server returned an error page (HTTP 200)"
                                        << "FormatException: 服务器返回错误页面 (HTTP 200)";
    }

    void anAnswerThatIsNotJsonIsNamedNotQuoted()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        _backend->setAnswer(validatePath, FakeBackend::Answer::raw(status, body, contentType));
        ConsoleCapture console(false);
        // Caught by hand because the Chinese text is taken from the exception object itself, which
        // the plain text from failureOf cannot supply.
        try {
            runTask(_service->validateVoucher("X", "tok", 1.5));
            QFAIL("the check did not fail");
        } catch (const std::exception& error) {
            // QTEST compares with the column of that name in the current row.
            QTEST(QString::fromUtf8(error.what()), "english");
            QTEST(LocalizedError::chineseOf(error), "chinese");
        }
    }

    void aStalledBackendFailsAtTheBound()
    {
        // Its own short bound keeps the test from waiting out the 30 seconds of the shared
        // service.
        VoucherService quick(_bed.baseUrl(), {.requestTimeout = CheckoutTestBed::requestBound});
        _backend->setMode(0, FakeBackend::Mode::stalling);
        ConsoleCapture console(false);
        QCOMPARE(failureOf(quick.validateVoucher("X", "tok", 1.5), CheckoutTestBed::hungAfterMs),
                 _bed.timedOut(validatePath));
        // The log line carries the same timeout text that the caller gets.
        QVERIFY(console.contains("[VoucherService] Error: " + _bed.timedOut(validatePath)));
    }

    // Three failures one after another on the same service, none with a prefix of the service's
    // own.
    void otherFailuresLeaveUnchanged()
    {
        // "[]" is valid JSON but an array, and the answer has to be an object.
        _backend->setAnswer(validatePath, FakeBackend::Answer::raw(200, "[]", "application/json"));
        QVERIFY(failureOf(_service->validateVoucher("X", "tok", 1.5)).startsWith("FormatException: "));
        // "yes" is not taken for a boolean, though a discount may come as text.
        _backend->setAnswer(validatePath, FakeBackend::Answer::json({{"valid", "yes"}}));
        QVERIFY(failureOf(_service->validateVoucher("X", "tok", 1.5)).startsWith("TypeError: "));
        _backend->setMode(0, FakeBackend::Mode::refusing);
        // The wording is the transport's, so the test asks only that there is one.
        QVERIFY(!failureOf(_service->validateVoucher("X", "tok", 1.5)).isEmpty());
    }
};

QV_REGISTER_TEST(VoucherServiceTest)
#include "VoucherServiceTest.moc"
