/*
 * Tests StripeService from the creation of a checkout session through opening its page to polling
 * for the payment's outcome. The service is a singleton that talks to a fake backend and a fake
 * URL launcher, so init resets the backend and the timings, and cleanup ends any polling a test
 * left behind. Creating and verifying return failures as responses with a message instead of
 * throwing. Polling reports through the statusStream signal, whose events arrive on a later turn
 * of the event loop; tests therefore let posted events through before they claim that nothing more
 * was sent.
 */
#include "platform/PlatformContext.h"
#include "services/payment/StripeService.h"
#include "support/TestBounds.h"
#include "support/backend/FakeBackend.h"
#include "support/FakeUrlLauncher.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString createPath = FakeBackend::admin("/checkout_api/create_session");
const QString verifyPath = FakeBackend::admin("/checkout_api/verify");

// Builds the body of a verify answer. The status sits under the snake-case key; a row of
// theEndOfAPayment_data covers the camel-case one.
Json verification(const std::string& status, bool success = true)
{
    return Json{{"success", success}, {"data", {{"payment_status", status}}}};
}

// Reads the first argument of each recorded signal, in the order of arrival, so a whole run can be
// compared as one list.
QList<StripePaymentStatus> statuses(const QSignalSpy& spy)
{
    QList<StripePaymentStatus> list;
    for (const auto& arguments : spy)
        list.append(arguments.at(0).value<StripePaymentStatus>());
    return list;
}

// The statuses that end a polling run. waitingForPayment and checkoutOpened are left out, since a
// run goes on after them.
bool isFinal(StripePaymentStatus status)
{
    return status == StripePaymentStatus::paymentSucceeded || status == StripePaymentStatus::paymentFailed
        || status == StripePaymentStatus::timeout;
}

} // namespace

class StripeServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Created with this test as its owner, so nothing here deletes it.
    FakeBackend* _backend = nullptr;
    FakeUrlLauncher* _launcher = nullptr;

    StripeService& service() { return StripeService::instance(); }

    // Starts from fresh Timings instead of the current ones, so requestTimeout also returns to its
    // default. That is how init undoes the 300ms of the stalled backend test.
    void setPollTimings(Millis interval, Millis limit)
    {
        StripeService::Timings timings;
        timings.pollInterval = interval;
        timings.pollLimit = limit;
        service().setTimings(timings);
    }

    // A poll timer still running would have ticked by now, and every event been delivered.
    bool pastTwoTicks()
    {
        // The timers come first and the events second, because a tick may itself post an event. At
        // an interval of 20ms this covers timers due within 40ms.
        return LoopWaits::timersDueWithinFired(2 * service().timings().pollInterval) && LoopWaits::postedEventsDelivered();
    }

    // Plan "7" with token "tok"; the defaults stand for a purchase without voucher or discount.
    PaymentIntentResponse create(const std::optional<QString>& voucher = std::nullopt, double discount = 0, double finalAmount = 9.99)
    {
        return runTask(service().createPaymentIntent("7", "tok", voucher, discount, finalAmount));
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy has to know the type to record the signal's argument.
        qRegisterMetaType<StripePaymentStatus>();
        _backend = new FakeBackend(this);
        _platform = TestPlatform::install();
        _launcher = _platform->urlLauncher();
        // Comes after the platform's installation, since it works on the current PlatformContext.
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        _backend->reset();
        setPollTimings(20ms, 2000ms);
    }

    // Also runs after a test that failed halfway, whose polling would otherwise send requests and
    // events into the next test.
    void cleanup() { service().stopPolling(); }

    void defaultTimingsAreTheProductValues()
    {
        const StripeService::Timings defaults;
        QCOMPARE(defaults.pollInterval, 5000ms);
        QCOMPARE(defaults.pollLimit, 300'000ms);
        QCOMPARE(defaults.requestTimeout, 30'000ms);
    }

    void theSessionBodyHasItsFifteenKeysInOrder()
    {
        _backend->setAnswer(createPath, FakeBackend::Answer::json({{"success", true}}));
        create();
        const auto sent = _backend->requestsTo(createPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).domain, 0);
        QCOMPARE(sent.at(0).header("Content-Type"), QByteArray("application/json"));
        const std::string origin = JsonUtil::toStd(_backend->origin(0));
        // Several values travel twice, in snake case and in camel case, and a missing voucher is
        // sent as null under both names. The dumped texts are compared, so the order of the keys
        // counts as well.
        const Json withUrls{{"amount", 9.99}, {"currency", "usd"}, {"plan_id", "7"}, {"planId", "7"},
                            {"voucher_code", nullptr}, {"voucherCode", nullptr}, {"discount_amount", 0.0},
                            {"discountAmount", 0.0}, {"final_amount", 9.99}, {"finalAmount", 9.99},
                            {"platform", "windows"}, {"mode", "checkout_session"}, {"return_checkout_url", true},
                            {"success_url", origin + "/payment/success"}, {"cancel_url", origin + "/payment/cancel"}};
        QCOMPARE(JsonUtil::dump(sent.at(0).json()), JsonUtil::dump(withUrls));

        create(QString("SAVE10"), 1.0, 8.99);
        const Json withVoucher = _backend->requestsTo(createPath).at(1).json();
        QCOMPARE(withVoucher["voucher_code"].get<std::string>(), std::string("SAVE10"));
        QCOMPARE(withVoucher["voucherCode"].get<std::string>(), std::string("SAVE10"));
        QCOMPARE(withVoucher["discountAmount"].get<double>(), 1.0);
        // amount carries the price after the discount: with 1.0 off and a final amount of 8.99, it
        // is 8.99 and not 9.99.
        QCOMPARE(withVoucher["amount"].get<double>(), 8.99);
    }

    void theTokenGoesInXAuthorizationOnly_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("plain") << "abc" << QByteArray("Bearer abc");
        // A prefix already present is recognized in any case: only the outer blanks go, and no
        // second "Bearer " is put in front.
        QTest::newRow("lower-case prefix kept, trimmed") << "  bearer abc " << QByteArray("bearer abc");
    }
    void theTokenGoesInXAuthorizationOnly()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, header);
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("pending")));
        runTask(service().verifyPayment("pi_1", std::nullopt, token));
        const auto sent = _backend->requestsTo(verifyPath).at(0);
        QCOMPARE(sent.header("X-Authorization"), header);
        QVERIFY(!sent.hasHeader("Authorization"));
        // Without a session id the key is still sent, with null as its value.
        QCOMPARE(JsonUtil::dump(sent.json()), std::string(R"({"payment_intent_id":"pi_1","session_id":null})"));
    }

    void refusedSessionsCarryTheirMessage_data()
    {
        // Long enough that a quoted page would be obvious in the message.
        const QByteArray page = "<!DOCTYPE html><html><body>" + QByteArray(300, 'e') + "</body></html>";
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("400 with a JSON message") << 400 << QByteArray(R"({"message": "Plan not found"})") << "Plan not found";
        // With no body to take a message from, the status is all that can be reported.
        QTest::newRow("404 empty") << 404 << QByteArray() << "Failed to create payment session: 404";
        // An answer that is not JSON is named, never quoted: no markup reaches the card's status.
        QTest::newRow("502 HTML") << 502 << page << "Server error (502): Server returned an error page";
        // Neither JSON nor a page of markup, so it gets a wording of its own.
        QTest::newRow("503 proxy text") << 503 << QByteArray("upstream connect error") << "Server error (503): Invalid JSON response";
        QTest::newRow("JSON without a message") << 409 << QByteArray(R"({"error": "x"})") << "Failed to create payment session: 409";
        // The body is valid JSON, but its message is a number and cannot be shown as the message,
        // so the body itself follows the status.
        QTest::newRow("message not a text") << 422 << QByteArray(R"({"message": 5})") << R"(Server error (422): {"message": 5})";
    }
    void refusedSessionsCarryTheirMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Every row is sent as text/html, the JSON ones too, so the outcome has to come from the
        // body and not from the declared type.
        _backend->setAnswer(createPath, FakeBackend::Answer::raw(status, body, "text/html"));
        const PaymentIntentResponse answer = create();
        QVERIFY(!answer.success);
        QCOMPARE(answer.message, std::optional<QString>(message));
        QVERIFY(!answer.data);
    }

    void aCreatedSessionIsAnsweredAsItCame()
    {
        // The status says accepted and the body says refused: the body's success and message are
        // passed on, without a "Network error" prefix.
        _backend->setAnswer(createPath, FakeBackend::Answer::json({{"success", false}, {"message", "Plan disabled"}}, 201));
        const PaymentIntentResponse refused = create();
        QVERIFY(!refused.success);
        QCOMPARE(refused.message, std::optional<QString>("Plan disabled"));

        _backend->setAnswer(createPath, FakeBackend::Answer::json(
            {{"success", true}, {"data", {{"checkout_url", "https://pay.example.com/cs_1"}, {"sessionId", "cs_1"}}}}));
        const PaymentIntentResponse created = create();
        QVERIFY(created.success);
        QCOMPARE(created.data->checkoutUrl, std::optional<QString>("https://pay.example.com/cs_1"));
    }

    void transportFailuresAreNetworkErrors()
    {
        // A refused connection must come back as a response with success false; an exception would
        // escape runTask and fail the test.
        _backend->setMode(0, FakeBackend::Mode::refusing);
        const PaymentIntentResponse answer = create();
        QVERIFY(!answer.success);
        QVERIFY(answer.message->startsWith("Network error: "));
        _backend->setMode(0, FakeBackend::Mode::serving);
        // An accepted answer that cannot be read fails the same way, naming the kind of error.
        _backend->setAnswer(createPath, FakeBackend::Answer::raw(200, "<html></html>", "text/html"));
        QVERIFY2(create().message->startsWith("Network error: FormatException: "), qPrintable(*create().message));
        // An accepted status with a text in place of the boolean: the type error is caught inside
        // the call and reported like a transport failure.
        _backend->setAnswer(createPath, FakeBackend::Answer::json({{"success", "yes"}}, 201));
        QVERIFY2(create().message->startsWith("Network error: TypeError: "), qPrintable(*create().message));
        _backend->setMode(0, FakeBackend::Mode::refusing);
        const auto verified = runTask(service().verifyPayment("pi_1", QString("cs_1"), "tok"));
        QVERIFY(!verified.success);
        QVERIFY(verified.message->startsWith("Network error: "));
    }

    void aStalledBackendIsANetworkErrorAtTheBound()
    {
        // Changes a copy of the current timings, so the poll values from init stay as they are.
        StripeService::Timings timings = service().timings();
        timings.requestTimeout = 300ms;
        service().setTimings(timings);
        _backend->setMode(0, FakeBackend::Mode::stalling);
        // %1 is filled with the path, as creating and verifying differ only there.
        const QString timedOut = "Network error: The request to " + _backend->origin(0) + "%1 timed out";
        // Waits up to 5000ms for a bound of 300ms, so a call that never ends is told apart from
        // one that is merely slow.
        QCOMPARE(runTask(service().createPaymentIntent("7", "tok", std::nullopt, 0, 9.99), 5000).message,
                 std::optional<QString>(timedOut.arg(createPath)));
        QCOMPARE(runTask(service().verifyPayment("pi_1", std::nullopt, "tok"), 5000).message,
                 std::optional<QString>(timedOut.arg(verifyPath)));
    }

    void verificationFailuresAreAnswered()
    {
        // Unlike a refused session, a refused verification does not pass on the server's message:
        // "no" is dropped and the status is named.
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json({{"message", "no"}}, 401));
        QCOMPARE(runTask(service().verifyPayment("pi_1", std::nullopt, "tok")).message,
                 std::optional<QString>("Verification failed: 401"));
        // An unreadable verification has a fixed text, whereas an unreadable session answer reads
        // "Network error: FormatException: ...".
        _backend->setAnswer(verifyPath, FakeBackend::Answer::raw(200, "not json", "application/json"));
        QCOMPARE(runTask(service().verifyPayment("pi_1", std::nullopt, "tok")).message,
                 std::optional<QString>("Invalid JSON response from server"));
    }

    void onlyAnHttpsPageIsOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://pay.example.com/c/cs_1" << true;
        QTest::newRow("plain http") << "http://pay.example.com/c/cs_1" << false;
        QTest::newRow("no URL") << "not a url" << false;
        // The system would start a program for such a URL, so it must not get as far as the
        // launcher.
        QTest::newRow("a local file") << "file:///C:/Windows/System32/calc.exe" << false;
        QTest::newRow("another scheme") << "ms-settings:network" << false;
        // The scheme is compared without regard to case.
        QTest::newRow("upper-case scheme") << "HTTPS://pay.example.com/c/cs_1" << true;
    }
    void onlyAnHttpsPageIsOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QSignalSpy events(&service(), &StripeService::statusStream);
        // The launcher keeps its list across the rows, so only the growth since this point counts.
        const int before = _launcher->opened().size();
        QCOMPARE(runTask(service().openCheckout(url)), opened);
        QCOMPARE(_launcher->opened().size(), before + (opened ? 1 : 0));
        QVERIFY(LoopWaits::postedEventsDelivered()); // events arrive on a later turn of the loop
        QCOMPARE(statuses(events), opened ? QList{StripePaymentStatus::checkoutOpened} : QList<StripePaymentStatus>());
    }

    void aPageTheSystemCannotOpenIsNotOpened()
    {
        // Opening takes two steps that can each fail: first the question whether the system can
        // open the page, then the opening itself. Both answers are set back to true because the
        // launcher is shared by all tests.
        _launcher->canOpenAnswer = false;
        QVERIFY(!runTask(service().openCheckout("https://pay.example.com/c/cs_2")));
        _launcher->canOpenAnswer = true;
        _launcher->openAnswer = false;
        QVERIFY(!runTask(service().openCheckout("https://pay.example.com/c/cs_2")));
        _launcher->openAnswer = true;
    }

    void aSecondStartIsIgnored()
    {
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("pending")));
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", QString("cs_1"), "tok");
        service().startPollingForPayment("pi_2", QString("cs_2"), "tok");
        // Three requests give a second run, had one started, the time to show itself with pi_2
        // among them.
        QTRY_VERIFY(_backend->requestsTo(verifyPath).size() >= 3);
        service().stopPolling();
        // A single waitingForPayment: the ignored start must not announce itself either.
        QCOMPARE(statuses(events), QList{StripePaymentStatus::waitingForPayment});
        for (const auto& request : _backend->requestsTo(verifyPath))
            QCOMPARE(request.json()["payment_intent_id"].get<std::string>(), std::string("pi_1"));
    }

    void theEndOfAPayment_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("finalStatus");
        QTest::newRow("paid") << QByteArray(R"({"success": true, "data": {"payment_status": "paid"}})") << 200 << int(StripePaymentStatus::paymentSucceeded);
        // Covers the other accepted word and the camel-case key in one row.
        QTest::newRow("succeeded") << QByteArray(R"({"success": true, "data": {"paymentStatus": "succeeded"}})") << 200 << int(StripePaymentStatus::paymentSucceeded);
        QTest::newRow("canceled") << QByteArray(R"({"success": true, "data": {"payment_status": "canceled"}})") << 200 << int(StripePaymentStatus::paymentFailed);
        // A failed payment ends the run even though success is false.
        QTest::newRow("failed, success false") << QByteArray(R"({"success": false, "data": {"payment_status": "failed"}})") << 200 << int(StripePaymentStatus::paymentFailed);
        // A paid status counts only together with success true. Otherwise the run polls on until
        // its limit and ends as timeout.
        QTest::newRow("paid but success false") << QByteArray(R"({"success": false, "data": {"payment_status": "paid"}})") << 200 << int(StripePaymentStatus::timeout);
        // A refused verification is not final: the next tick asks again, until the limit ends the
        // run.
        QTest::newRow("401 every time") << QByteArray(R"({"message": "expired"})") << 401 << int(StripePaymentStatus::timeout);
    }
    void theEndOfAPayment()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(int, finalStatus);
        // The limit is waited for where the run times out, and room for the answer elsewhere.
        setPollTimings(20ms, StripePaymentStatus(finalStatus) == StripePaymentStatus::timeout ? 200ms : 2000ms);
        _backend->setAnswer(verifyPath, FakeBackend::Answer::raw(status, answer, "application/json"));
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", std::nullopt, "tok");
        QTRY_VERIFY_WITH_TIMEOUT(!service().isPolling(), 5000);
        // isPolling() may turn false before the last event is delivered, so the events are waited
        // for separately.
        QTRY_COMPARE(events.size(), 2);
        // Gives a third event the chance to arrive before the list is compared as a whole.
        QVERIFY(pastTwoTicks());
        QCOMPARE(statuses(events), (QList{StripePaymentStatus::waitingForPayment, StripePaymentStatus(finalStatus)}));
    }

    // The counterpart of the "canceled" row above: this spelling matches no final status, so the
    // run treats it like a pending payment and keeps asking.
    void cancelledWithTwoLsKeepsPolling()
    {
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("cancelled")));
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", std::nullopt, "tok");
        QTRY_VERIFY(_backend->requestsTo(verifyPath).size() >= 3);
        QVERIFY(service().isPolling());
        service().stopPolling();
        // Without this, an event posted by stopPolling() would still be in the queue and escape
        // the comparison.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(statuses(events), QList{StripePaymentStatus::waitingForPayment});
    }

    void theTimeoutComesWithoutAVerificationAfterTheLimit()
    {
        setPollTimings(20ms, 150ms);
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("pending")));
        QElapsedTimer clock;
        // Started ahead of the polling, so the measured time cannot be shorter than the run
        // itself.
        clock.start();
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", std::nullopt, "tok");
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 3000);
        QVERIFY(clock.elapsed() >= TestBounds::earliest(150ms));
        QCOMPARE(statuses(events).last(), StripePaymentStatus::timeout);
        const int verifications = _backend->requestsTo(verifyPath).size();
        QVERIFY(verifications >= 1);
        // Counts calls when they begin, while requestsTo() counts requests that have arrived. Only
        // the former shows that no call was started after the end.
        const int calls = _backend->clientsCreated();
        QVERIFY(pastTwoTicks());
        QCOMPARE(_backend->clientsCreated(), calls); // a verification would have begun its call
        // The one already on its way when the limit passed may still arrive; none begins after it.
        QVERIFY(_backend->requestsTo(verifyPath).size() <= verifications + 1);
    }

    // A verification slower than the period and than the limit: the run still ends once.
    void aSlowVerificationStillEndsInOneFinalEvent()
    {
        // The answer takes 250ms and the limit is 100ms, so the run times out with its request
        // still open, and "paid" arrives about 150ms after the end.
        setPollTimings(20ms, 100ms);
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("paid")).after(250ms));
        // Has to exist before the polling starts, or the end of the request could go uncounted.
        QSignalSpy verificationDone(_backend, &FakeBackend::requestDone);
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", std::nullopt, "tok");
        QTRY_VERIFY_WITH_TIMEOUT(!service().isPolling(), 3000);
        QTRY_COMPARE(verificationDone.count(), 1); // the late paid answer has reached the client
        QVERIFY(pastTwoTicks());
        const auto seen = statuses(events);
        QCOMPARE(std::count_if(seen.begin(), seen.end(), isFinal), 1);
        // The late "paid" must neither replace the timeout nor follow it with a success.
        QCOMPARE(seen.last(), StripePaymentStatus::timeout);
        QCOMPARE(_backend->requestsTo(verifyPath).size(), 1); // ticks waited instead of stacking requests
    }

    void aSlowPaidAnswerWithinTheLimitSucceedsOnce()
    {
        setPollTimings(20ms, 2000ms);
        // 120ms spans six periods of 20ms but stays far below the limit, so several ticks fall due
        // while the one answer is awaited. The success must still be reported once.
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("paid")).after(120ms));
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_1", std::nullopt, "tok");
        QTRY_VERIFY_WITH_TIMEOUT(!service().isPolling(), 3000);
        QVERIFY(pastTwoTicks());
        QCOMPARE(statuses(events), (QList{StripePaymentStatus::waitingForPayment, StripePaymentStatus::paymentSucceeded}));
    }

    void aNewRunIgnoresTheAnswerOfTheOldOne()
    {
        // The connection's context: it ends the connection along with this function, because the
        // lambda refers to a local variable.
        QObject scope;
        bool oldAnswerTaken = false;
        connect(_backend, &FakeBackend::requestDone, &scope, [&](const FakeBackend::Request& request, bool answered) {
            oldAnswerTaken |= answered && request.json()["payment_intent_id"] == "pi_old";
        });
        // "canceled" would end a run as paymentFailed, so the new run would visibly stop if it
        // took this answer for its own.
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("canceled")).after(150ms));
        QSignalSpy events(&service(), &StripeService::statusStream);
        service().startPollingForPayment("pi_old", std::nullopt, "tok");
        // The old request has to be in before the answer for this path is replaced below;
        // otherwise it could be given "pending", and nothing would be left to ignore.
        QTRY_COMPARE(_backend->requestsTo(verifyPath).size(), 1); // its answer is still on its way
        service().stopPolling();
        _backend->setAnswer(verifyPath, FakeBackend::Answer::json(verification("pending")));
        service().startPollingForPayment("pi_new", std::nullopt, "tok");
        // Only once the old answer has been delivered does the check that the new run is still
        // polling prove anything.
        QTRY_VERIFY(oldAnswerTaken);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(service().isPolling());
        service().stopPolling();
        QVERIFY(LoopWaits::postedEventsDelivered());
        // One waitingForPayment for each start and nothing else: stopping a run sends no event,
        // and neither does the outdated answer.
        QCOMPARE(statuses(events), (QList{StripePaymentStatus::waitingForPayment, StripePaymentStatus::waitingForPayment}));
    }

    void statusTextNamesTheValue()
    {
        // The text is the type's name, a dot and the value's name, not the number behind it.
        QCOMPARE(toText(StripePaymentStatus::checkoutOpened), QString("StripePaymentStatus.checkoutOpened"));
        QCOMPARE(toText(StripePaymentStatus::timeout), QString("StripePaymentStatus.timeout"));
    }
};

QV_REGISTER_TEST(StripeServiceTest)
#include "StripeServiceTest.moc"
