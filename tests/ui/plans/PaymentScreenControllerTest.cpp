/*
 * Drives PaymentScreenController through its voucher, order, card and USDT roads against a fake
 * backend. A Screen bundles one controller with the seams it calls: a scripted context that logs
 * notices and waits, a dialog host, a token and a refresh counter. Tests set the backend's answers
 * first, then act on the controller, and read the result from the sent requests, the log and the
 * close signal. Order dialogs are ticked by hand; the card road polls through the StripeService
 * singleton, whose timings cleanup() restores. Calls that start work without waiting are followed
 * by QTRY checks, while runTask runs the underscore methods to their end.
 */
#include "base/Async.h"
#include "services/payment/PaymentClientTestSupport.h"
#include "services/payment/StripeService.h"
#include "support/ConsoleCapture.h"
#include "support/FakeUrlLauncher.h"
#include "support/LoopWaits.h"
#include "support/ManualClock.h"
#include "support/ScreenFakes.h"
#include "support/TestJson.h"
#include "support/TestRegistry.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/plans/PaymentScreenController.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <array>
#include <cstddef>

using namespace std::chrono_literals;

namespace {
// The same path serves to set an answer and, through requestsTo(), to read back what was sent
// there.
const QString checkoutVoucherPath = FakeBackend::admin("/voucher_api/validate");
const QString checkoutOrderPath = FakeBackend::admin("/tarvo_api/create_order");
const QString checkoutQueryPath = FakeBackend::admin("/tarvo_api/query_order");
const QString checkoutSettingsPath = FakeBackend::admin("/payment_api/get_usdt_settings");
const QString checkoutReceiptPath = FakeBackend::admin("/payment_api/submit_receipt");
const QString checkoutSessionPath = FakeBackend::admin("/checkout_api/create_session");
const QString checkoutVerifyPath = FakeBackend::admin("/checkout_api/verify");

// A successful order whose data can be changed: a key in extra replaces the one of that name or is
// added. {"pay_url": ...} takes the place of the default link, while {"qr_code": ...} stands
// beside it.
Json checkoutOrder(Json extra = Json::object())
{
    Json data = {{"out_trade_no", "QV1"}, {"pay_url", "https://pay.example.com/o/QV1"}, {"amount_cny", 68.5}};
    for (auto& [key, value] : extra.items())
        data[key] = value;
    return {{"success", true}, {"data", data}};
}

// The paid flag lies inside the data; success just says that the query itself was answered.
Json checkoutPaidAnswer(bool paid)
{
    return {{"success", true}, {"data", {{"paid", paid}}}};
}

// The order dialog as the window shows it: open until its model asks to close.
class CheckoutOrderDialogHost final : public DialogHost
{
public:
    // The difference between the two tells whether a dialog still waits. A request without a model
    // counts as opened but not as ended.
    int opened = 0;
    int ended = 0;

    QCoro::Task<QVariant> open(DialogRequest request) override
    {
        ++opened;
        // A QPointer, because the model belongs to the controller and can be destroyed while this
        // coroutine waits.
        QPointer<QObject> model = request.properties.value("model").value<QObject*>();
        if (!model)
            co_return QVariant();
        // The lambdas below hold copies that share one outcome, so whichever signal comes first
        // ends the wait.
        Async::Completer<bool> closed;
        auto connection = QObject::connect(qobject_cast<AlipayPaymentDialogModel*>(model.data()),
                                           &AlipayPaymentDialogModel::finished, [closed]() mutable { closed.complete(true); });
        // Ends the wait when the model goes without asking to close, as it does when its screen is
        // destroyed. Without it the payment's coroutine would hang here.
        QObject::connect(model, &QObject::destroyed, [closed]() mutable { closed.complete(false); });
        co_await closed.wait();
        // Disconnecting through the handle needs no model, which may be gone by now.
        QObject::disconnect(connection);
        // Counted after the wait, so that a test can tell that this coroutine has gone on.
        ++ended;
        co_return QVariant();
    }
};

} // namespace

// The checkout page against the fake backend: the voucher check, the submission's refusals,
// and each payment road to its one end (the order dialog ticked by hand, the card checkout
// polling on short timings).
class PaymentScreenControllerTest : public QObject
{
    Q_OBJECT

    CheckoutTestBed _bed;
    // Borrowed from the test bed, which owns the setup; set in initTestCase().
    FakeBackend* _backend = nullptr;
    // The service's timings as they were before the first test, which cleanup() puts back after
    // each one.
    StripeService::Timings _stripeTimings;

    // One checkout page with its surroundings faked. The seams capture this object's address, so
    // it must stay where it was made, and what they use is declared before the controller in order
    // to outlive it.
    struct Screen
    {
        ScriptedScreen scripted;
        std::shared_ptr<CheckoutOrderDialogHost> dialogs = std::make_shared<CheckoutOrderDialogHost>();
        // Signed in by default. A test signs out with an empty string or with no value; the
        // controller has to treat both alike.
        std::optional<QString> token = QStringLiteral("tok-pay");
        int refreshes = 0;
        PaymentScreenController controller;
        // Declared after the controller it watches. The signal's first argument tells whether the
        // purchase succeeded.
        QSignalSpy closes{&controller, &PaymentScreenController::closeRequested};

        explicit Screen(double price = 10.0, const QString& language = "en")
        {
            scripted.languageCode = language;
            setUp(controller, price);
        }
        // Another controller on this screen's seams.
        void setUp(PaymentScreenController& other, double price = 10.0)
        {
            // The seams are functions, called when the controller needs them, so a test can change
            // the token or the script after the controller is set up.
            PaymentScreenController::Seams seams;
            seams.context = [this](QObject*) {
                ScreenContext context = scripted.context();
                // The scripted context brings its own dialogs; this host replaces them, because it
                // stays open until the order dialog's model finishes.
                context.dialogs = dialogs;
                return context;
            };
            seams.token = [this] { return token; };
            seams.refreshUser = [this]() -> QCoro::Task<> {
                ++refreshes;
                co_return;
            };
            // Turns off the dialog's own timer: a check happens when a test calls tick(), which
            // makes the number of checks exact.
            seams.manualOrderTicks = true;
            other.setSeams(std::move(seams));
            // The id is a number here and leaves as the text "7" in the orders and receipts
            // checked below.
            other.setPlan({{"id", 7}, {"name", "Premium"}, {"nameCn", "高级"}, {"price", price}});
        }
        // What the page told the user, in order, as "notice:colour:milliseconds:text"; pauses
        // appear as "wait:milliseconds".
        QStringList& log() { return scripted.script->log; }
        // Null while no order dialog is open, which is how the tests wait for one to appear or go.
        AlipayPaymentDialogModel* dialog() { return controller.orderDialog(); }
    };

    // An accepted voucher. The backend states the discount and the total separately, so a test has
    // to pass two numbers that fit its price: 2.5 and 7.5 for a plan of 10.
    void answerVoucher(double discount, double total)
    {
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::json(
                                                     {{"success", true}, {"valid", true}, {"discount_amount", discount}, {"final_amount", total}}));
    }

    // Submits an order-channel payment and waits for its dialog to open.
    static void openOrderDialog(Screen& screen, const QString& method = "alipay")
    {
        screen.controller.selectPaymentMethod(method);
        // Starts the payment without waiting for it. It cannot be run to its end here, since it
        // ends when the dialog does; until then the page stays in its processing state.
        screen.controller.submitPayment();
        QTRY_VERIFY_WITH_TIMEOUT(screen.dialog() != nullptr, 5000);
        QVERIFY(screen.controller.isProcessing());
    }

    // One period of the order dialog: the clock moves 3 s and the tick's check is answered.
    void tickAndWait(Screen& screen, ManualClock& clock)
    {
        // Both numbers are taken before the tick, because the check it starts may be answered soon
        // after.
        const int before = screen.dialog()->checkCount();
        const qsizetype queries = _backend->requestsTo(checkoutQueryPath).size();
        clock.advanceMilliseconds(AlipayPaymentDialogModel::pollPeriod.count());
        screen.dialog()->tick();
        // With 60 checks answered the next tick is the time-out and sends nothing, so there is no
        // query to wait for.
        if (before < AlipayPaymentDialogModel::maxChecks) {
            QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(checkoutQueryPath).size(), queries + 1, 5000);
            // Waits for the answer as well as the request, so that the next tick does not overlap
            // this check. A paid answer may close the dialog, which ends the wait too.
            QTRY_VERIFY_WITH_TIMEOUT(!screen.dialog() || screen.dialog()->checkCount() == before + 1, 5000);
        }
    }

private slots:
    void initTestCase()
    {
        _bed.install(this);
        _backend = _bed.backend;
        // Read before a test can change them.
        _stripeTimings = StripeService::instance().timings();
    }

    void init() { _backend->reset(); }

    void cleanup()
    {
        // The service is a singleton: a poll left running by a failed test would go on into the
        // next one, with that test's answers.
        StripeService::instance().stopPolling();
        StripeService::instance().setTimings(_stripeTimings);
        _bed.platform->urlLauncher()->canOpenAnswer = true;
    }

    void aRefusedVoucherAfterAnAcceptedOneRestoresTheFullPrice()
    {
        Screen screen;
        // The blanks around the code are not sent: the first request is compared with "SAVE25" at
        // the end.
        screen.controller.setVoucherCode("  SAVE25 ");
        answerVoucher(2.5, 7.5);
        runTask(screen.controller._applyVoucher());
        QCOMPARE(screen.controller.finalAmountText(), QString("$7.50"));
        QVERIFY(screen.controller.hasDiscount());
        QVERIFY(screen.log().contains("notice:green:3000:Voucher valid! Discount: $2.50, Final amount: $7.50"));

        screen.controller.setVoucherCode("HALF");
        // The new discount replaces the old one and does not add to it: 10 - 5 gives $5.00, not
        // 7.50 - 5 = $2.50.
        answerVoucher(5, 5);
        runTask(screen.controller._applyVoucher());
        QCOMPARE(screen.controller.finalAmountText(), QString("$5.00"));

        // The refusal arrives while a discount of $5 stands; that discount has to go, although it
        // belonged to another code.
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::json({{"success", true}, {"valid", false}, {"message", "Expired"}}));
        screen.controller.setVoucherCode("OLD");
        runTask(screen.controller._applyVoucher());
        QVERIFY(!screen.controller.hasDiscount());
        QCOMPARE(screen.controller.finalAmountText(), QString("$10.00"));
        QCOMPARE(screen.log().last(), QString("notice:red:4000:Expired"));

        // Every code is checked against the plan's full price, never a discounted one.
        for (const FakeBackend::Request& sent : _backend->requestsTo(checkoutVoucherPath))
            QCOMPARE(sent.json()["amount"].get<double>(), 10.0);
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).at(0).json()["code"].get<std::string>(), std::string("SAVE25"));
    }

    // The backend's refusal in the screen's language, where it sent one in Chinese too.
    void aVoucherRefusalReadsInTheScreensLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("withChinese");
        QTest::addColumn<QString>("notice");
        // The English screen keeps to "message" although a Chinese text is there too; the Chinese
        // one falls back to it when "message_zh" is missing.
        QTest::newRow("English") << "en" << true << "notice:red:4000:This voucher has expired";
        QTest::newRow("Chinese") << "zh" << true << "notice:red:4000:该优惠券已过期";
        QTest::newRow("Chinese, none sent") << "zh" << false << "notice:red:4000:This voucher has expired";
    }

    void aVoucherRefusalReadsInTheScreensLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, withChinese);
        // The refusal comes with success false, where others in these tests have success true and
        // valid false; both must read as a refused code.
        Json refusal{{"success", false}, {"valid", false}, {"message", "This voucher has expired"}};
        if (withChinese)
            refusal["message_zh"] = "该优惠券已过期";
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::json(refusal));
        Screen screen(10.0, language);
        screen.controller.setVoucherCode("SPRING2020");
        runTask(screen.controller._applyVoucher());
        QTEST(screen.log().last(), "notice");
    }

    // A proxy's error page in place of the voucher check's answer: a short text with its
    // status in the red bar, in the screen's language, never the page's markup.
    void aVoucherCheckAnsweredByAnErrorPageShowsNoMarkup_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        // The error's own text and the words before it are both in the screen's language; the
        // status 502 stays in either.
        QTest::newRow("English") << "en" << "notice:red:4000:Failed to validate voucher: Exception: HTTP 502: Server returned an error page";
        QTest::newRow("Chinese") << "zh" << "notice:red:4000:验证优惠券失败: Exception: HTTP 502: 服务器返回错误页面";
    }

    void aVoucherCheckAnsweredByAnErrorPageShowsNoMarkup()
    {
        QFETCH(QString, language);
        // Answers with a page of HTML instead of JSON, under the status 502.
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::html(502));
        Screen screen(10.0, language);
        screen.controller.setVoucherCode("SAVE2");
        runTask(screen.controller._applyVoucher());
        QTEST(screen.log().last(), "notice");
        QVERIFY(!screen.controller.hasDiscount());
    }

    // What the summary shows is what the order carries: the accepted discount stays only while
    // the trimmed code is the one that earned it; an edited code is checked on its own before
    // the order goes out (here the backend refuses it, and no order goes out).
    void theOrderCarriesTheSummarysVoucher_data()
    {
        // An order here is the exact text of the request's body, so the comparison covers the
        // order of the keys and the form of the numbers too. It carries the full price and the
        // discount side by side; an empty one means that no order may go out.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("order");
        QTest::newRow("cleared") << "" << "$10.00"
                                 << R"({"planId":"7","amount":10.0,"voucherCode":null,"discountAmount":0.0,"paymentType":"wechat"})";
        QTest::newRow("blanks") << "   " << "$10.00"
                                << R"({"planId":"7","amount":10.0,"voucherCode":null,"discountAmount":0.0,"paymentType":"wechat"})";
        // Trimmed, this is still SAVE2, so the discount it earned stays: 10 - 2 = $8.00.
        QTest::newRow("blanks around the same code") << " SAVE2  " << "$8.00"
                                << R"({"planId":"7","amount":10.0,"voucherCode":"SAVE2","discountAmount":2.0,"paymentType":"wechat"})";
        // Refused at the check before the order: nothing goes out.
        QTest::newRow("edited") << "SAVE3" << "$10.00" << "";
    }

    void theOrderCarriesTheSummarysVoucher()
    {
        QFETCH(QString, field);
        QFETCH(QString, total);
        QFETCH(QString, order);
        Screen screen;
        answerVoucher(2, 8);
        screen.controller.setVoucherCode("SAVE2");
        runTask(screen.controller._applyVoucher());
        QVERIFY(screen.controller.hasDiscount());
        // Made after the voucher was applied, so that it counts just the edit below: one signal,
        // also where the trimmed code stays the same.
        QSignalSpy changes(&screen.controller, &PaymentScreenController::changed);
        screen.controller.setVoucherCode(field);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(screen.controller.finalAmountText(), total);
        // The total tells the rows apart: the one that keeps its discount shows $8.00, the others
        // are back at $10.00.
        QCOMPARE(screen.controller.hasDiscount(), total != "$10.00");

        // From here on the backend refuses whatever code it is asked about. SAVE2 was accepted
        // before, so a needless second check of it would show up as a refusal.
        _backend->setAnswer(checkoutVoucherPath,
                            FakeBackend::Answer::json({{"success", true}, {"valid", false}, {"message", "Unknown code"}}));
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        if (order.isEmpty()) {
            // This road ends without a dialog, so the submission can be run to its end.
            screen.controller.selectPaymentMethod("wechat");
            runTask(screen.controller._submitPayment());
            QCOMPARE(screen.log().last(), QString("notice:red:4000:Unknown code"));
            QVERIFY(_backend->requestsTo(checkoutOrderPath).isEmpty());
            QVERIFY(screen.controller.canSubmit());
        } else {
            openOrderDialog(screen, "wechat");
            QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(0).json()), order.toStdString());
        }
        // Sending the order must not change what the summary says.
        QCOMPARE(screen.controller.finalAmountText(), total);
        // One check comes from applying SAVE2. The edited code adds its own; a cleared or
        // unchanged one adds none.
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).size(), QString(field) == "SAVE3" ? 2 : 1);
        // Closing the dialog ends the payment, and the wait after it lets the payment finish
        // before the screen goes.
        if (screen.dialog())
            screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
    }

    // A check's answer belongs to the plan and code it was asked for: one that arrives after
    // the plan changed or the code was cleared or edited changes nothing and says nothing.
    void aLateVoucherAnswerDoesNotApplyToWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("total");
        QTest::newRow("another plan") << "plan" << "$10.00";
        QTest::newRow("field cleared") << "" << "$100.00";
        QTest::newRow("code edited") << "OTHER" << "$100.00";
    }

    void aLateVoucherAnswerDoesNotApplyToWhatChanged()
    {
        QFETCH(QString, change);
        Screen screen(100.0);
        // Late enough for the change below to land while the check is still out. Were the answer
        // applied, the total would read $80.00.
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::json({{"success", true},
                                                                             {"valid", true},
                                                                             {"discount_amount", 20},
                                                                             {"final_amount", 80}})
                                                     .after(300ms));
        screen.controller.setVoucherCode("SAVE20");
        screen.controller.applyVoucher();
        // The request must have left before the field or the plan changes; otherwise the check
        // would be made for the new values and nothing would come late.
        QTRY_COMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);
        // The new plan costs 10 where the old one cost 100, so the expected total also shows whose
        // price is used.
        if (change == "plan")
            screen.controller.setPlan({{"id", 8}, {"name", "Basic"}, {"price", 10.0}});
        else
            screen.controller.setVoucherCode(change);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isValidatingVoucher(), 5000);
        QVERIFY(!screen.controller.hasDiscount());
        QTEST(screen.controller.finalAmountText(), "total");
        // The log holds waits as well, so just its notices are looked at.
        QVERIFY(screen.log().filter("notice:").isEmpty());
    }

    // A code typed and never applied is checked when Submit is pressed, as Apply would, and
    // its answer is shown before the order goes out: the order then carries the total shown.
    // A refused code and a check that fails send no order at all.
    void aTypedCodeIsCheckedBeforeTheOrderGoesOut_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("order");
        // The answer is given as JSON text. Here 10 - 1 = $9.00 is shown in the notice first, and
        // the order then carries the same discount of 1.
        QTest::newRow("accepted") << R"({"success":true,"valid":true,"discount_amount":1.0,"final_amount":9.0})" << "$9.00"
                                  << "notice:green:3000:Voucher valid! Discount: $1.00, Final amount: $9.00"
                                  << R"({"planId":"7","amount":10.0,"voucherCode":"TYPED","discountAmount":1.0,"paymentType":"wechat"})";
        QTest::newRow("refused") << R"({"success":true,"valid":false,"message":"Expired"})" << "$10.00"
                                 << "notice:red:4000:Expired"
                                 << "";
        // An empty answer stands for the error page. The check has then neither accepted nor
        // refused the code, and still no order goes out.
        QTest::newRow("check failed") << "" << "$10.00"
                                      << "notice:red:4000:Failed to validate voucher: Exception: HTTP 502: Server returned an error page"
                                      << "";
    }

    void aTypedCodeIsCheckedBeforeTheOrderGoesOut()
    {
        QFETCH(QString, answer);
        QFETCH(QString, order);
        Screen screen;
        _backend->setAnswer(checkoutVoucherPath, answer.isEmpty() ? FakeBackend::Answer::html(502)
                                                                  : FakeBackend::Answer::json(TestJson::json(answer)));
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        // Nothing is applied by hand: the submission itself has to find the unchecked code, trim
        // it and check it.
        screen.controller.setVoucherCode(" TYPED ");
        screen.controller.selectPaymentMethod("wechat");
        screen.controller.submitPayment();
        // Exactly one notice, whichever way the check ends.
        QTRY_VERIFY_WITH_TIMEOUT(screen.log().filter("notice:").size() == 1, 5000);
        QTEST(screen.log().filter("notice:").first(), "notice");
        QTEST(screen.controller.finalAmountText(), "total");
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).at(0).json()["code"].get<std::string>(), std::string("TYPED"));
        if (order.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
            QVERIFY(_backend->requestsTo(checkoutOrderPath).isEmpty());
            // The page can be used again at once, so the user can correct the code.
            QVERIFY(screen.controller.canSubmit());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(screen.dialog() != nullptr, 5000);
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(0).json()), order.toStdString());
        QCOMPARE(screen.dialog()->title(), QString("WeChat Pay Payment"));
        // Pressed again, the answered code is not checked a second time.
        screen.dialog()->close();
        // A second submission counts once the first has ended, so this wait comes before the
        // dialog is opened again.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
        openOrderDialog(screen, "wechat");
        // Still the one check from the first press: the accepted answer is kept as long as code
        // and plan stay the same.
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);
        screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
    }

    // Submit pressed while Apply's check is still out waits for its answer.
    void aSubmitDuringAVoucherCheckWaitsForItsAnswer()
    {
        Screen screen;
        // Held back for 300 ms, so that the submission below finds the check unfinished.
        _backend->setAnswer(checkoutVoucherPath, FakeBackend::Answer::json({{"success", true},
                                                                             {"valid", true},
                                                                             {"discount_amount", 3},
                                                                             {"final_amount", 7}})
                                                     .after(300ms));
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        screen.controller.setVoucherCode("SAVE3");
        screen.controller.applyVoucher();
        // Makes sure that the check under way is Apply's and not one the submission started.
        QTRY_COMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);
        openOrderDialog(screen, "wechat");
        // The submission took over the answer under way: one check in all, and its discount of 3
        // is in the order.
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(0).json()),
                 std::string(R"({"planId":"7","amount":10.0,"voucherCode":"SAVE3","discountAmount":3.0,"paymentType":"wechat"})"));
        screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
    }

    // A refused code stops the payment: the refusal in the screen's language, as Apply shows
    // it, nothing sent and the full price kept; pressed again, the same. Cleared, the order
    // goes out at the full price; changed, the new code is checked.
    void aRefusedCodeStopsThePaymentUntilItIsClearedOrChanged_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("appliedFirst");
        QTest::addColumn<QString>("refusal");
        // Typed, the code is first checked by the submission; applied first, the submission finds
        // a refusal already known. The notice has to be the same.
        QTest::newRow("English, typed") << "en" << false << "notice:red:4000:Invalid voucher code";
        QTest::newRow("Chinese, typed") << "zh" << false << "notice:red:4000:优惠券代码无效";
        QTest::newRow("Chinese, applied first") << "zh" << true << "notice:red:4000:优惠券代码无效";
    }

    void aRefusedCodeStopsThePaymentUntilItIsClearedOrChanged()
    {
        QFETCH(QString, language);
        QFETCH(bool, appliedFirst);
        Screen screen(10.0, language);
        // Answers by the code it is sent, so that one setup serves the refused code and the
        // accepted one that follows.
        _backend->setHandler(checkoutVoucherPath, [](const FakeBackend::Request& request) {
            if (request.json()["code"] == "SAVE2")
                return FakeBackend::Answer::json({{"success", true}, {"valid", true}, {"discount_amount", 2.0}, {"final_amount", 8.0}});
            return FakeBackend::Answer::json(
                {{"success", false}, {"valid", false}, {"message", "Invalid voucher code"}, {"message_zh", "优惠券代码无效"}});
        });
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        screen.controller.setVoucherCode("NOSUCH");
        if (appliedFirst)
            runTask(screen.controller._applyVoucher());
        screen.controller.selectPaymentMethod("wechat");
        for (int press = 0; press < 2; ++press) {
            // Cleared before each press and compared as a whole after it, so the second press has
            // to give the notice anew, and nothing besides it.
            screen.log().clear();
            runTask(screen.controller._submitPayment());
            QTEST(screen.log().join('|'), "refusal");
            QVERIFY(_backend->requestsTo(checkoutOrderPath).isEmpty());
            QCOMPARE(screen.controller.finalAmountText(), QString("$10.00"));
            QVERIFY(screen.controller.canSubmit());
        }
        // One check for two presses, also when Apply was pressed before them: the refusal is
        // remembered for this code and shown again without asking.
        QCOMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);

        screen.controller.setVoucherCode("SAVE2");
        // A changed code lifts the stop. It is checked by this submission and its discount of 2
        // goes into the order.
        openOrderDialog(screen, "wechat");
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(0).json()),
                 std::string(R"({"planId":"7","amount":10.0,"voucherCode":"SAVE2","discountAmount":2.0,"paymentType":"wechat"})"));
        screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);

        // Back to the refused code: the order count stays at the one from SAVE2, although that
        // code was accepted in between.
        screen.controller.setVoucherCode("NOSUCH");
        runTask(screen.controller._submitPayment());
        QCOMPARE(_backend->requestsTo(checkoutOrderPath).size(), 1);
        // A blank field means no voucher. The order then carries null and a discount of 0.0, at
        // index 1 since it is the second one sent.
        screen.controller.setVoucherCode(" ");
        openOrderDialog(screen, "wechat");
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(1).json()),
                 std::string(R"({"planId":"7","amount":10.0,"voucherCode":null,"discountAmount":0.0,"paymentType":"wechat"})"));
        screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
    }

    // Submit pressed while a check is out waits for the answer for what the field and the plan
    // hold when it comes: a check made for a code or plan that changed meanwhile is made again
    // for the new ones. Either one order goes out with the screen's code, discount and plan, or
    // a notice says why none did; never a silent end with Submit usable again.
    void aPaymentWaitsForTheCheckOfWhatTheScreenHolds_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("notice");
        // The road's words steer the test: the first says who starts the first check, "plan" or
        // "edit" what changes while it is out, and "refused" at the end picks a code the backend
        // turns down.
        QTest::newRow("Apply's check out, the code edited, then pay")
            << "apply, edit, pay" << R"({"planId":"7","amount":10.0,"voucherCode":"OFF3","discountAmount":3.0,"paymentType":"wechat"})"
            << "notice:green:3000:Voucher valid! Discount: $3.00, Final amount: $7.00";
        QTest::newRow("pay's own check out, the code edited")
            << "pay, edit" << R"({"planId":"7","amount":10.0,"voucherCode":"OFF3","discountAmount":3.0,"paymentType":"wechat"})"
            << "notice:green:3000:Voucher valid! Discount: $3.00, Final amount: $7.00";
        QTest::newRow("Apply's check out, the plan switched, then pay")
            << "apply, plan, pay" << R"({"planId":"8","amount":20.0,"voucherCode":"OFF1","discountAmount":1.0,"paymentType":"wechat"})"
            << "notice:green:3000:Voucher valid! Discount: $1.00, Final amount: $19.00";
        QTest::newRow("pay's own check out, the code edited to a refused one")
            << "pay, edit to refused" << "" << "notice:red:4000:Invalid voucher code";
    }

    void aPaymentWaitsForTheCheckOfWhatTheScreenHolds()
    {
        QFETCH(QString, road);
        QFETCH(QString, order);
        Screen screen;
        // OFF1 takes 1 off and OFF3 takes 3; another code is refused. The total follows from the
        // amount sent, so 20 - 1 = 19 shows that the switched plan's price was used. The delay of
        // 200 ms leaves room for the change.
        _backend->setHandler(checkoutVoucherPath, [](const FakeBackend::Request& request) {
            const Json body = request.json();
            const double amount = body["amount"].get<double>();
            const std::string code = body["code"].get<std::string>();
            const double discount = code == "OFF1" ? 1.0 : code == "OFF3" ? 3.0 : 0.0;
            if (discount == 0)
                return FakeBackend::Answer::json({{"success", false}, {"valid", false}, {"message", "Invalid voucher code"}}).after(200ms);
            return FakeBackend::Answer::json(
                       {{"success", true}, {"valid", true}, {"discount_amount", discount}, {"final_amount", amount - discount}})
                .after(200ms);
        });
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        screen.controller.setVoucherCode("OFF1");
        screen.controller.selectPaymentMethod("wechat");
        if (road.startsWith("apply"))
            screen.controller.applyVoucher();
        else
            screen.controller.submitPayment();
        // The first check must be out with the old code and plan before either changes.
        QTRY_COMPARE(_backend->requestsTo(checkoutVoucherPath).size(), 1);
        if (road.contains("plan"))
            screen.controller.setPlan({{"id", 8}, {"name", "Yearly"}, {"price", 20.0}});
        else
            screen.controller.setVoucherCode(road.endsWith("refused") ? "NOSUCH" : "OFF3");
        // On these roads Submit is pressed after the change, while Apply's outdated check is still
        // unanswered.
        if (road.startsWith("apply"))
            screen.controller.submitPayment();
        // Read straight after the press, without waiting: the page is busy from the first moment,
        // also while it just waits for a check.
        QVERIFY(screen.controller.isProcessing());
        // The two ways a payment can go on from here: an order dialog, or an end without one.
        QTRY_VERIFY_WITH_TIMEOUT(screen.dialog() != nullptr || !screen.controller.isProcessing(), 5000);
        // Joined, so that a second notice would show: the answer to the outdated check must say
        // nothing.
        QTEST(screen.log().filter("notice:").join('|'), "notice");
        const QList<FakeBackend::Request> checks = _backend->requestsTo(checkoutVoucherPath);
        // The outdated check and the one for what the screen now holds. More would mean that the
        // same values were checked twice.
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks.at(1).json()["code"].get<std::string>(), road.contains("plan") ? std::string("OFF1")
                                                                 : road.endsWith("refused") ? std::string("NOSUCH")
                                                                                            : std::string("OFF3"));
        // The second check carries the new plan's 20 after a switch and the unchanged 10
        // otherwise.
        QCOMPARE(checks.at(1).json()["amount"].get<double>(), road.contains("plan") ? 20.0 : 10.0);
        if (order.isEmpty()) {
            QVERIFY(_backend->requestsTo(checkoutOrderPath).isEmpty());
            QVERIFY(screen.controller.canSubmit());
            return;
        }
        QCOMPARE(_backend->requestsTo(checkoutOrderPath).size(), 1);
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutOrderPath).at(0).json()), order.toStdString());
        screen.dialog()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
    }

    void voucherRefusalsSendNothing_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("notice");
        // The three refusals are decided on the page. A price of 0 stands for a plan whose details
        // are not there yet, as its notice says.
        QTest::newRow("blank code") << "   " << 10.0 << true << "notice:red:4000:Please enter a voucher code";
        QTest::newRow("price 0") << "SAVE" << 0.0 << true << "notice:red:4000:Please wait for plan details to load";
        QTest::newRow("no token") << "SAVE" << 10.0 << false << "notice:red:4000:Please login to continue";
    }
    void voucherRefusalsSendNothing()
    {
        QFETCH(QString, code);
        QFETCH(double, price);
        QFETCH(bool, signedIn);
        Screen screen(price);
        // An empty token, not a missing one; the submission's test below uses the missing one.
        if (!signedIn)
            screen.token = QString();
        screen.controller.setVoucherCode(code);
        runTask(screen.controller._applyVoucher());
        // The whole log is compared, so one notice is all that may have happened.
        QTEST(screen.log().join('|'), "notice");
        QVERIFY(!screen.controller.isValidatingVoucher());
        QVERIFY(_backend->requestsTo(checkoutVoucherPath).isEmpty());
    }

    void submitRefusalsStartNoPayment_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("notice");
        // An empty method is what the page has before a choice is made.
        QTest::newRow("no method") << "" << true << "notice:red:4000:Please select a payment method";
        QTest::newRow("no token") << "alipay" << false << "notice:red:4000:Please login to continue";
    }
    void submitRefusalsStartNoPayment()
    {
        QFETCH(QString, method);
        QFETCH(bool, signedIn);
        Screen screen;
        if (!signedIn)
            screen.token.reset();
        screen.controller.selectPaymentMethod(method);
        QCOMPARE(screen.controller.selectedPaymentMethod(), method);
        runTask(screen.controller._submitPayment());
        QTEST(screen.log().join('|'), "notice");
        QVERIFY(!screen.controller.isProcessing());
        // No request to any path, not just none for an order: the refusal comes before the backend
        // is involved.
        QVERIFY(_backend->requests().isEmpty());
    }

    void aRefusedOrderShowsTheBackendsMessage()
    {
        Screen screen(10.0, "zh");
        // The backend sent no Chinese text, so its own message follows the Chinese words
        // unchanged.
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json({{"success", false}, {"message", "Plan disabled"}}));
        screen.controller.selectPaymentMethod("wechat");
        runTask(screen.controller._submitPayment());
        QCOMPARE(screen.log().last(), QString("notice:red:4000:支付失败: Exception: Plan disabled"));
        // A refused order has nothing to pay, so the dialog is not opened, not even for a moment.
        QCOMPARE(screen.dialogs->opened, 0);
        QVERIFY(screen.controller.canSubmit());
    }

    // The order dialog waits, counts from 0, and times out at the 61st tick, 183 s after it
    // opened; Close then leaves the page usable, and the order is never asked after.
    void theOrderDialogCountsAndTimesOut()
    {
        Screen screen;
        ManualClock clock;
        // With both a payment link and a QR code in the order, the code drawn is the QR code's
        // text, not the link.
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder({{"qr_code", "weixin://wxpay/x"}})));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        openOrderDialog(screen);
        const DateTime opened = clock.now();
        AlipayPaymentDialogModel* dialog = screen.dialog();
        QCOMPARE(dialog->qrContent(), QString("weixin://wxpay/x"));
        QVERIFY(!dialog->qrModules().isEmpty());
        QCOMPARE(dialog->amountText(), QString("¥68.50 CNY"));
        QCOMPARE(dialog->orderText(), QString("Order: QV1"));

        tickAndWait(screen, clock);
        // The text counts from 0: after the first answer it says 0/60, after the 60th 59/60,
        // though checkCount() is then already 1 and 60.
        QCOMPARE(dialog->statusMessage(), QString("Waiting for payment... (0/60)"));
        while (dialog->checkCount() < AlipayPaymentDialogModel::maxChecks)
            tickAndWait(screen, clock);
        QCOMPARE(dialog->statusMessage(), QString("Waiting for payment... (59/60)"));
        QVERIFY(dialog->isChecking());
        // The 61st tick finds 60 checks done and gives up instead of asking again: 61 periods of 3
        // s make the 183 s compared below.
        tickAndWait(screen, clock);
        QCOMPARE(dialog->statusMessage(), QString("Payment timeout. Please check your payment history."));
        QVERIFY(!dialog->isChecking());
        // Microseconds to milliseconds.
        QCOMPARE((clock.now().microsecondsSinceEpoch() - opened.microsecondsSinceEpoch()) / 1000, qint64(183000));
        QVERIFY(!dialog->isPolling());

        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(screen.controller.canSubmit(), 5000);
        // The time-out tick and the closing sent no query of their own.
        QCOMPARE(_backend->requestsTo(checkoutQueryPath).size(), AlipayPaymentDialogModel::maxChecks);
        QCOMPARE(screen.refreshes, 0);
        // Giving up on an order is not the end of the page: it asks neither for a refresh nor to
        // be closed.
        QCOMPARE(screen.closes.size(), 0);
    }

    // The window can go while the order dialog is open (the exit destroys it with the loop
    // still running): the payment's frames then end without touching the screen. Its memory is
    // overwritten once it is gone, so that a frame reading it would crash here.
    void theScreenGoingWhileTheOrderDialogIsOpenEndsThePaymentUntouched()
    {
        Screen screen;
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        // The test keeps the memory, so it can be overwritten after the controller is gone; freed
        // memory could not be touched. The alignment is needed to build the object in a plain byte
        // array.
        alignas(PaymentScreenController) std::array<std::byte, sizeof(PaymentScreenController)> storage{};
        auto* doomed = new (storage.data()) PaymentScreenController;
        // The doomed controller works on the Screen's seams, which outlive it, so the log and the
        // dialog host can still be read afterwards.
        screen.setUp(*doomed);
        doomed->selectPaymentMethod("alipay");
        doomed->submitPayment();
        QTRY_VERIFY_WITH_TIMEOUT(doomed->orderDialog() != nullptr, 5000);
        QPointer<AlipayPaymentDialogModel> dialog = doomed->orderDialog();
        // Placement new has no matching delete here, so the destructor is called by hand, with the
        // payment still waiting on its dialog.
        doomed->~PaymentScreenController();
        storage.fill(std::byte{0xA5});
        // The model went with its controller, and its destroyed signal is what wakes the waiting
        // host.
        QVERIFY(!dialog);
        QTRY_COMPARE_WITH_TIMEOUT(screen.dialogs->ended, 1, 5000);
        // Lets the coroutines that were woken run on before the checks that nothing happened.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(_backend->requestsTo(checkoutQueryPath).isEmpty());
        QVERIFY(screen.log().filter("notice:").isEmpty());
    }

    // A check still under way at the time-out tick that then answers paid ends the purchase:
    // the dialog is still shown and the order is paid.
    void aPaidAnswerAfterTheTimeOutTickStillCounts()
    {
        Screen screen;
        ManualClock clock;
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        int queries = 0;
        _backend->setHandler(checkoutQueryPath, [&queries](const FakeBackend::Request&) {
            // The 60th query is answered paid after 2 s; the others get "unpaid" at once, the 61st
            // among them.
            const bool late = ++queries == AlipayPaymentDialogModel::maxChecks;
            FakeBackend::Answer answer = FakeBackend::Answer::json(checkoutPaidAnswer(late));
            return late ? answer.after(2000ms) : answer;
        });
        openOrderDialog(screen);
        AlipayPaymentDialogModel* dialog = screen.dialog();
        // Brings the count to 59, so that two more checks may start: the count rises when a check
        // is answered, not when it is sent.
        while (dialog->checkCount() < AlipayPaymentDialogModel::maxChecks - 1)
            tickAndWait(screen, clock);
        dialog->tick(); // the late check, paid
        // The late query must have reached the backend first, or the next one would take its
        // number and be the paid one.
        QTRY_COMPARE_WITH_TIMEOUT(queries, AlipayPaymentDialogModel::maxChecks, 5000);
        dialog->tick(); // a quick unpaid one beside it, the 60th to finish
        QTRY_COMPARE_WITH_TIMEOUT(dialog->checkCount(), AlipayPaymentDialogModel::maxChecks, 5000);
        dialog->tick();
        QVERIFY2(dialog->statusMessage() == QString("Payment timeout. Please check your payment history."),
                 "the late answer came before the time-out tick (a loaded machine): rerun");
        // The time-out ended the asking, not the purchase: the late answer closes the page with
        // true and refreshes the user once. The long limit covers the 2 s delay.
        QTRY_COMPARE_WITH_TIMEOUT(screen.closes.size(), 1, 10000);
        QCOMPARE(screen.closes.at(0).at(0).toBool(), true);
        QCOMPARE(screen.refreshes, 1);
        QCOMPARE(screen.log().filter("notice:").join('|'), QString("notice:green:4000:Payment successful!"));
    }

    void closingTheOrderDialogStopsThePolling()
    {
        Screen screen;
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        // Paid on purpose: a single query that slipped through would end the purchase and be seen.
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(true)));
        openOrderDialog(screen);
        QPointer<AlipayPaymentDialogModel> dialog = screen.dialog();
        dialog->close();
        QVERIFY(!dialog->isPolling());
        // The model still exists right after close(), so a tick can reach it; it must send
        // nothing.
        dialog->tick();
        QTRY_VERIFY_WITH_TIMEOUT(screen.controller.canSubmit(), 5000);
        QVERIFY(_backend->requestsTo(checkoutQueryPath).isEmpty());
        QCOMPARE(screen.closes.size(), 0);
    }

    // Two checks under way at once both answer paid: the status turns green, the success
    // handler runs after the 1 s pause, once: one refresh and one close with true.
    void overlappingPaidAnswersEndThePurchaseOnce()
    {
        Screen screen;
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder()));
        // The delay keeps the first check open while the second one starts.
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(true)).after(100ms));
        openOrderDialog(screen);
        QPointer<AlipayPaymentDialogModel> dialog = screen.dialog();
        QStringList statusAtPause;
        // Records the status at each change. The dialog is also the connection's context, so the
        // recording ends with it.
        QObject::connect(dialog, &AlipayPaymentDialogModel::changed, dialog,
                         [&] { statusAtPause.append(dialog->statusMessage()); });
        // Two ticks without a wait between them, which puts two checks under way at once.
        dialog->tick();
        dialog->tick();
        QTRY_COMPARE_WITH_TIMEOUT(screen.closes.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(_backend->requestsTo(checkoutQueryPath).size(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isProcessing(), 5000);
        QTest::qWait(300); // the second paid answer (100 ms late) has been read by now
        QCOMPARE(screen.closes.size(), 1);
        QCOMPARE(screen.closes.at(0).at(0).toBool(), true);
        QCOMPARE(screen.refreshes, 1);
        // The first change after the ticks is the success text, so it stands during the pause.
        // value(0) gives an empty string rather than failing hard when nothing was recorded.
        QCOMPARE(statusAtPause.value(0), QString("Payment successful!"));
        QCOMPARE(screen.log().filter("notice:").join('|'), QString("notice:green:4000:Payment successful!"));
        const qsizetype pause = screen.log().indexOf("wait:1000");
        // The pause must come before the notice. A missing entry gives -1, which fails one of the
        // two comparisons.
        QVERIFY(pause >= 0 && pause < screen.log().indexOf("notice:green:4000:Payment successful!"));
        QCOMPARE(screen.log().count("wait:1000"), 1);
    }

    void anOrderWithoutLinksShowsNoCodeYetPolls()
    {
        Screen screen(10.0, "zh");
        // Neither a payment link nor a QR code in the order: there is nothing to draw or to open,
        // but the order number is enough to ask whether it was paid.
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(
                                                   {{"success", true}, {"data", {{"out_trade_no", "QV2"}, {"amount_cny", 70}, {"test_mode", true}}}}));
        _backend->setAnswer(checkoutQueryPath, FakeBackend::Answer::json(checkoutPaidAnswer(false)));
        openOrderDialog(screen);
        AlipayPaymentDialogModel* dialog = screen.dialog();
        QCOMPARE(dialog->qrContent(), QString());
        QVERIFY(dialog->qrModules().isEmpty());
        QVERIFY(!dialog->hasPaymentLink());
        QVERIFY(dialog->testMode());
        QCOMPARE(dialog->title(), QString("支付宝支付"));
        // The check goes out in spite of the missing links, and its answer moves the status to
        // 0/60.
        dialog->tick();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusMessage(), QString("等待支付... (0/60)"), 5000);
        dialog->close();
    }

    void theOrderLinksOpenAndCopyOnlyWhatTheyMay_data()
    {
        QTest::addColumn<QString>("payUrl");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://pay.example.com/o/QV1" << true;
        // An order's link may lead into a wallet program, unlike a card checkout's address, which
        // has to be https.
        QTest::newRow("wallet scheme") << "alipays://platformapi/startapp?saId=10000007&qrcode=x" << true;
        QTest::newRow("file") << "file:///C:/Windows/System32/cmd.exe" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void theOrderLinksOpenAndCopyOnlyWhatTheyMay()
    {
        QFETCH(QString, payUrl);
        QFETCH(bool, opens);
        Screen screen;
        _backend->setAnswer(checkoutOrderPath, FakeBackend::Answer::json(checkoutOrder({{"pay_url", payUrl.toStdString()}})));
        openOrderDialog(screen);
        FakeUrlLauncher* launcher = _bed.platform->urlLauncher();
        // The launcher is shared by the tests, so the difference counts.
        const qsizetype askedBefore = launcher->asked().size();
        screen.dialog()->openPaymentUrl();
        QCOMPARE(launcher->asked().size() - askedBefore, opens ? 1 : 0);
        // A refused link is told to the user; an opened one gives no such notice.
        QCOMPARE(screen.log().contains("notice:red:4000:Failed to open payment app"), !opens);
        screen.dialog()->copyPaymentLink();
        // The check of the address governs the opening. The copied text is the link as the backend
        // sent it, in each of the rows.
        QCOMPARE(QGuiApplication::clipboard()->text(), payUrl);
        QCOMPARE(screen.log().last(), QString("notice:neutral:4000:Payment link copied to clipboard"));
        screen.dialog()->close();
    }

    void aCardCheckoutWithoutIntentIdOpensButDoesNotPoll()
    {
        Screen screen;
        // An address to open, but no payment_intent_id, without which the service has nothing to
        // ask about.
        _backend->setAnswer(checkoutSessionPath, FakeBackend::Answer::json(
                                                     {{"success", true}, {"data", {{"checkout_url", "https://checkout.example.com/c/1"}}}}));
        screen.controller.selectPaymentMethod("stripe");
        runTask(screen.controller._submitPayment());
        QCOMPARE(_bed.platform->urlLauncher()->opened().last().toString(), QString("https://checkout.example.com/c/1"));
        QVERIFY(!StripeService::instance().isPolling());
        // The page goes on waiting although no poll runs, so the user has to end this state by
        // cancelling.
        QVERIFY(screen.controller.isStripeProcessing());
        QCOMPARE(screen.controller.stripeStatusMessage(),
                 QString("Waiting for payment...\n\nPlease complete the payment in your browser"));
        // Submit stays inactive while the checkout waits: no second checkout beside it.
        QVERIFY(!screen.controller.canSubmit());
        screen.controller.submitPayment();
        // Gives a second session request time to show up before the count is read.
        QTest::qWait(50);
        QCOMPARE(_backend->requestsTo(checkoutSessionPath).size(), 1);
        screen.controller.cancelStripePayment();
        QVERIFY(!screen.controller.isStripeProcessing());
        QVERIFY(screen.controller.canSubmit());
    }

    // A refused address is told as such (the browser was never asked), and the log says why.
    void aCheckoutAddressThatIsNotHttpsIsNeverOpened_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("why");
        const QString refused = "notice:red:4000:The payment page could not be opened: its address was refused";
        // The last column is the reason as the console shows it, after the fixed words; the user's
        // notice does not go into the scheme.
        QTest::newRow("http") << "http://checkout.example.com/c/1" << "en" << refused << R"(it has the scheme "http", not https)";
        QTest::newRow("javascript") << "javascript:alert(1)" << "en" << refused << R"(it has the scheme "javascript", not https)";
        QTest::newRow("file") << "file:///C:/Windows/System32/calc.exe" << "en" << refused << R"(it has the scheme "file", not https)";
        QTest::newRow("wallet scheme, Chinese") << "weixin://wxpay/bizpayurl?pr=abc" << "zh"
                                                << "notice:red:4000:无法打开支付页面：支付地址被拒绝"
                                                << R"(it has the scheme "weixin", not https)";
        QTest::newRow("https without host") << "https:///c/1" << "en" << refused << "the https address has no host";
    }
    void aCheckoutAddressThatIsNotHttpsIsNeverOpened()
    {
        QFETCH(QString, address);
        QFETCH(QString, language);
        QFETCH(QString, why);
        ConsoleCapture console(false);
        Screen screen(10.0, language);
        // With an intent id in the answer polling would be possible, so its absence below comes
        // from the refusal.
        _backend->setAnswer(checkoutSessionPath, FakeBackend::Answer::json(
                                                     {{"success", true}, {"data", {{"checkout_url", address.toStdString()}, {"payment_intent_id", "pi_1"}}}}));
        const qsizetype askedBefore = _bed.platform->urlLauncher()->asked().size();
        screen.controller.selectPaymentMethod("stripe");
        runTask(screen.controller._submitPayment());
        QCOMPARE(_bed.platform->urlLauncher()->asked().size(), askedBefore);
        QTEST(screen.log().last(), "notice");
        QVERIFY2(console.text().contains("[PaymentScreen] The checkout address was refused: " + why), qPrintable(console.text()));
        QVERIFY(!screen.controller.isStripeProcessing());
        QVERIFY(!StripeService::instance().isPolling());
    }

    void aCardCheckoutEndsInItsOutcome_data()
    {
        QTest::addColumn<QByteArray>("verification");
        QTest::addColumn<int>("closes");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QString>("notice");
        QTest::newRow("paid") << QByteArray(R"({"success":true,"data":{"payment_status":"paid"}})") << 1 << 1
                              << "notice:green:4000:Payment successful!";
        QTest::newRow("failed") << QByteArray(R"({"success":true,"data":{"payment_status":"canceled"}})") << 0 << 0
                                << "notice:red:4000:Payment failed";
        // "pending" is no end: the poll goes on until its limit, which then gives an outcome of
        // its own.
        QTest::newRow("timed out") << QByteArray(R"({"success":true,"data":{"payment_status":"pending"}})") << 0 << 0
                                   << "notice:red:4000:Payment timed out";
    }
    void aCardCheckoutEndsInItsOutcome()
    {
        QFETCH(QByteArray, verification);
        StripeService::Timings quick = _stripeTimings;
        // A poll each 30 ms and 300 ms in all, so the row that times out has room for several
        // polls and still ends quickly. Set before the submission, which starts the polling.
        quick.pollInterval = 30ms;
        quick.pollLimit = 300ms;
        StripeService::instance().setTimings(quick);
        Screen screen;
        _backend->setAnswer(checkoutSessionPath, FakeBackend::Answer::json(
                                                     {{"success", true},
                                                      {"data", {{"checkout_url", "https://checkout.example.com/c/2"}, {"payment_intent_id", "pi_2"}, {"session_id", "cs_2"}}}}));
        _backend->setAnswer(checkoutVerifyPath, FakeBackend::Answer::raw(200, verification, "application/json"));
        screen.controller.selectPaymentMethod("stripe");
        runTask(screen.controller._submitPayment());
        // The submission returns once the page is open and the poll has begun; the outcome comes
        // later, hence the wait that follows.
        QVERIFY(StripeService::instance().isPolling());
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isStripeProcessing(), 5000);
        QTEST(screen.log().last(), "notice");
        QTest::qWait(100); // a further poll answer, were one asked, would have arrived
        QTEST(int(screen.closes.size()), "closes");
        QTEST(screen.refreshes, "refreshes");
        if (!screen.closes.isEmpty())
            QCOMPARE(screen.closes.at(0).at(0).toBool(), true);
        // Whatever the outcome, the page is left usable.
        QVERIFY(screen.controller.canSubmit());
    }

    void cancelStopsTheCardPoll()
    {
        Screen screen;
        _backend->setAnswer(checkoutSessionPath, FakeBackend::Answer::json(
                                                     {{"success", true}, {"data", {{"checkout_url", "https://checkout.example.com/c/3"}, {"payment_intent_id", "pi_3"}}}}));
        screen.controller.selectPaymentMethod("stripe");
        runTask(screen.controller._submitPayment());
        QVERIFY(StripeService::instance().isPolling());
        // The user's own way out: the service stops asking, and the waiting text is gone without a
        // failure being shown.
        screen.controller.cancelStripePayment();
        QVERIFY(!StripeService::instance().isPolling());
        QVERIFY(!screen.controller.isStripeProcessing());
        QCOMPARE(screen.controller.stripeStatusMessage(), QString());
    }

    void choosingUsdtLoadsItsSettingsOnce()
    {
        Screen screen;
        // The first load fails. The card stays hidden, and the failure is not kept: choosing USDT
        // again asks once more.
        _backend->setAnswer(checkoutSettingsPath, FakeBackend::Answer::json({{"success", false}, {"message", "Off today"}}));
        screen.controller.selectPaymentMethod("usdt");
        // value(0) gives an empty string while the log is still empty, so the check can be
        // repeated from the start.
        QTRY_COMPARE_WITH_TIMEOUT(screen.log().value(0), QString("notice:red:4000:Off today"), 5000);
        QVERIFY(!screen.controller.usdtCard().value("visible").toBool());
        _backend->setAnswer(checkoutSettingsPath, FakeBackend::Answer::json(
                                                      {{"success", true}, {"data", {{"wallet_address", "TWallet1"}}}}));
        screen.controller.selectPaymentMethod("usdt");
        QTRY_VERIFY_WITH_TIMEOUT(screen.controller.usdtCard().value("visible").toBool(), 5000);
        screen.controller.selectPaymentMethod("alipay");
        screen.controller.selectPaymentMethod("usdt");
        // Time for a third request, were one sent, before the count: the failed load and the
        // successful one make 2.
        QTest::qWait(50);
        QCOMPARE(_backend->requestsTo(checkoutSettingsPath).size(), 2);
        const QVariantMap card = screen.controller.usdtCard();
        // The backend named no network, so the card falls back to TRC20, and its instructions name
        // that one too.
        QCOMPARE(card.value("network").toString(), QString("TRC20"));
        QVERIFY(!card.value("hasQrImage").toBool());
        QVERIFY(card.value("instructions").toString().contains("3. Make sure to select TRC20 network"));
        screen.controller.copyWalletAddress();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("TWallet1"));
    }

    void aQrImageAddressIsShownOnlyOverHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("https") << "https://cdn.example.com/qr.png" << "https://cdn.example.com/qr.png";
        QTest::newRow("http") << "http://cdn.example.com/qr.png" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
    }
    void aQrImageAddressIsShownOnlyOverHttps()
    {
        QFETCH(QString, address);
        Screen screen;
        _backend->setAnswer(checkoutSettingsPath, FakeBackend::Answer::json(
                                                      {{"success", true}, {"data", {{"wallet_address", "T1"}, {"qr_code_url", address.toStdString()}}}}));
        runTask(screen.controller._loadUsdtSettings());
        // The card still says that there is a QR image when its address is refused; just the
        // address is left empty. So no picture is fetched over http or from a local file.
        QVERIFY(screen.controller.usdtCard().value("hasQrImage").toBool());
        QTEST(screen.controller.usdtCard().value("qrImageUrl").toString(), "shown");
    }

    // The USDT road: the amount follows the voucher, a cancelled picker keeps the image, and
    // the receipt goes as the exact nine-key body; success closes the page once with true.
    void aReceiptIsUploadedWithTheExactBody()
    {
        Screen screen;
        _backend->setAnswer(checkoutSettingsPath, FakeBackend::Answer::json(
                                                      {{"success", true}, {"data", {{"wallet_address", "TWallet1"}, {"network", "ERC20"}}}}));
        _backend->setAnswer(checkoutReceiptPath, FakeBackend::Answer::json({{"success", true}}));
        answerVoucher(2.5, 7.5);
        screen.controller.setVoucherCode(" SAVE25 ");
        runTask(screen.controller._applyVoucher());
        runTask(screen.controller._loadUsdtSettings());
        // The accepted 2.5 off a plan of 10 shows both in the amount and in the instructions.
        QCOMPARE(screen.controller.usdtCard().value("amount").toString(), QString("7.50 USDT"));
        QVERIFY(screen.controller.usdtCard().value("instructions").toString().contains("2. Send exactly 7.50 USDT to the address above"));

        screen.controller.selectPaymentMethod("usdt");
        // Without a receipt the submission ends at once, with a notice and no request.
        runTask(screen.controller._submitPayment());
        QCOMPARE(screen.log().last(), QString("notice:red:4000:Please upload payment receipt"));
        QVERIFY(_backend->requestsTo(checkoutReceiptPath).isEmpty());

        QTemporaryFile first;
        QVERIFY(first.open());
        first.write("PNG1");
        // The file stays open here while the controller reads it by name, so the bytes must leave
        // the buffer first.
        first.flush();
        screen.controller.useReceiptFile(QUrl::fromLocalFile(first.fileName()).toString());
        screen.controller.useReceiptFile(QString()); // the picker cancelled
        // The four bytes "PNG1" in Base64. The contents are not a real image; the upload takes
        // them as they are.
        QCOMPARE(screen.controller.receiptImageBase64().value_or(QString()), QString("UE5HMQ=="));

        screen.controller.setNotes("  ");
        runTask(screen.controller._submitPayment());
        // The full price, the total and the discount go side by side; blank notes go as an empty
        // text and the missing reference as null.
        QCOMPARE(JsonUtil::dump(_backend->requestsTo(checkoutReceiptPath).at(0).json()),
                 std::string(R"({"planId":"7","amount":10.0,"finalAmount":7.5,"voucherCode":"SAVE25","discountAmount":2.5,)"
                             R"("paymentMethod":"USDT","receiptImageBase64":"UE5HMQ==","notes":"","transactionReference":null})"));
        // The token comes from the Screen's seam, not from a signed-in session.
        QCOMPARE(_backend->requestsTo(checkoutReceiptPath).at(0).header("X-Authorization"), QByteArray("Bearer tok-pay"));
        QCOMPARE(screen.log().last(), QString("notice:green:4000:Payment receipt submitted for review"));
        QCOMPARE(screen.closes.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(screen.refreshes, 1, 2000);
    }

    // The USDT transfer is made before Submit, for the amount the card states: a receipt claims
    // exactly the amount the card showed when Submit was pressed. A code typed and not applied
    // is checked when USDT is chosen; one typed after that leaves the card without an amount,
    // and a press then checks it and submits nothing, so that the new amount is seen first.
    void theUsdtCardsAmountIsTheAmountTheReceiptClaims_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shownBeforeSubmit");
        QTest::addColumn<int>("presses");
        QTest::addColumn<double>("claimed");
        // One press is enough where the card already states a checked amount: 99 - 10 = 89. Two
        // are needed where the code was typed after USDT was chosen, as the first press then just
        // checks it.
        QTest::newRow("typed, not applied") << QStringList{"type SAVE10", "choose"} << "89.00 USDT" << 1 << 89.0;
        QTest::newRow("typed after choosing USDT")
            << QStringList{"choose", "type SAVE10"} << "Apply the voucher code first" << 2 << 89.0;
        QTest::newRow("applied") << QStringList{"type SAVE10", "apply", "choose"} << "89.00 USDT" << 1 << 89.0;
        QTest::newRow("applied, then edited")
            << QStringList{"type SAVE10", "apply", "choose", "type SAVE2"} << "Apply the voucher code first" << 2 << 97.0;
        // The step "type " with nothing after it empties the field, which brings back the full 99
        // without a check.
        QTest::newRow("applied, then cleared") << QStringList{"type SAVE10", "apply", "choose", "type "} << "99.00 USDT" << 1 << 99.0;
    }

    void theUsdtCardsAmountIsTheAmountTheReceiptClaims()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, presses);
        QFETCH(double, claimed);
        Screen screen(99.0);
        // SAVE10 takes 10 off and another code 2, so the edited row ends at 99 - 2 = 97.
        _backend->setHandler(checkoutVoucherPath, [](const FakeBackend::Request& request) {
            const double discount = request.json()["code"] == "SAVE10" ? 10.0 : 2.0;
            return FakeBackend::Answer::json({{"success", true}, {"valid", true}, {"discount_amount", discount}, {"final_amount", 99.0 - discount}});
        });
        _backend->setAnswer(checkoutSettingsPath, FakeBackend::Answer::json({{"success", true}, {"data", {{"wallet_address", "TWallet1"}}}}));
        _backend->setAnswer(checkoutReceiptPath, FakeBackend::Answer::json({{"success", true}}));
        QTemporaryFile receipt;
        QVERIFY(receipt.open());
        receipt.write("PNG1");
        receipt.flush();
        // In place before the steps, so that a press which sends nothing does so for the voucher's
        // sake and not for a missing receipt. It is given as a plain path here, where other tests
        // give a file URL.
        screen.controller.useReceiptFile(receipt.fileName());
        for (const QString& step : steps) {
            // Cuts off the five characters of "type " and leaves the code. A step that is neither
            // this nor "apply" chooses USDT.
            if (step.startsWith("type "))
                screen.controller.setVoucherCode(step.mid(5));
            else if (step == "apply")
                runTask(screen.controller._applyVoucher());
            else
                screen.controller.selectPaymentMethod("usdt");
            // Choosing USDT may start a check of the typed code on its own; the next step waits
            // until it is answered.
            QTRY_VERIFY_WITH_TIMEOUT(!screen.controller.isValidatingVoucher(), 5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(screen.controller.usdtCard().value("visible").toBool(), 5000);
        // Read anew at each call, since the card changes with a check's answer.
        const auto shown = [&screen] { return screen.controller.usdtCard().value("amount").toString(); };
        QTEST(shown(), "shownBeforeSubmit");
        QStringList shownAtPress;
        for (int press = 0; press < presses; ++press) {
            shownAtPress.append(shown());
            // Checked before each press: in the rows with two, the second round proves that the
            // first press sent no receipt.
            QVERIFY(_backend->requestsTo(checkoutReceiptPath).isEmpty());
            runTask(screen.controller._submitPayment());
        }
        const QList<FakeBackend::Request> receipts = _backend->requestsTo(checkoutReceiptPath);
        QCOMPARE(receipts.size(), 1);
        const double claim = receipts.at(0).json()["finalAmount"].get<double>();
        QCOMPARE(claim, claimed);
        // What the card said just before the press that sent the receipt is what the receipt
        // claims, for example "97.00 USDT" for 97.
        QCOMPARE(shownAtPress.last(), QString::number(claim, 'f', 2) + " USDT");
        QVERIFY(screen.controller.usdtCard().value("instructions").toString().contains(
            QString("2. Send exactly %1 USDT to the address above").arg(claim, 0, 'f', 2)));
        // The first of two presses has to announce the new amount, since the user has not yet seen
        // it on the card.
        if (presses > 1)
            QVERIFY(screen.log().contains(QString("notice:orange:4000:The amount to send is %1 USDT: check it, then submit the receipt")
                                              .arg(claim, 0, 'f', 2)));
    }

    // The card's amount row and second instruction while the total does not stand yet.
    void theUsdtCardSaysWhatItsAmountWaitsFor_data()
    {
        QTest::addColumn<bool>("checking");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("secondLine");
        QTest::newRow("unchecked, English") << false << false << "Apply the voucher code first"
                                            << "2. The exact amount to send shows above once the voucher code is checked";
        QTest::newRow("checking, English") << true << false << "Checking the voucher…"
                                           << "2. The exact amount to send shows above once the voucher code is checked";
        QTest::newRow("unchecked, Chinese") << false << true << "请先应用优惠券码" << "2. 优惠券码验证后，上方将显示需发送的准确金额";
        QTest::newRow("checking, Chinese") << true << true << "正在验证优惠券…" << "2. 优惠券码验证后，上方将显示需发送的准确金额";
    }

    void theUsdtCardSaysWhatItsAmountWaitsFor()
    {
        QFETCH(bool, checking);
        QFETCH(bool, chinese);
        // Without a total the text depends on whether a check is under way: it asks the user to
        // apply the code or to wait.
        QTEST(UsdtPaymentRoad::amountText({std::nullopt, checking}, chinese), "amount");
        // The instructions are not told whether a check runs, so their second line is the same in
        // both cases.
        QTEST(UsdtPaymentRoad::instructions(std::nullopt, "TRC20", chinese).split('\n').value(1), "secondLine");
        // Once a total stands, the checking flag no longer matters.
        QCOMPARE(UsdtPaymentRoad::amountText({12.5, checking}, chinese), QString("12.50 USDT"));
    }

    void aReceiptAboveTheLimitIsRefusedBeforeItIsRead()
    {
        Screen screen;
        QTemporaryFile small;
        QVERIFY(small.open());
        small.write("PNG1");
        small.flush();
        // A good image first, so that there is something the refusal could wrongly drop.
        screen.controller.useReceiptFile(small.fileName());
        QTemporaryFile big;
        QVERIFY(big.open());
        // One byte above the limit; resizing gives the file that length without the test having to
        // build the contents.
        QVERIFY(big.resize(PaymentScreenController::maxReceiptBytes + 1));
        screen.controller.useReceiptFile(big.fileName());
        QCOMPARE(screen.log().last(), QString("notice:red:4000:Failed to pick image: The image is larger than 10 MB"));
        // Still the first file's bytes: the refused pick did not replace them.
        QCOMPARE(screen.controller.receiptImageBase64().value_or(QString()), QString("UE5HMQ=="));
    }

    // The preview is the very bytes the checked read gave, not the file read again by its name:
    // a file changed after the pick (or a link put at its name) changes neither the preview
    // nor the upload.
    void thePreviewShowsTheBytesThatWereRead_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("mediaType");
        QTest::newRow("PNG") << "PNG" << "image/png";
        QTest::newRow("JPEG") << "JPG" << "image/jpeg";
    }

    void thePreviewShowsTheBytesThatWereRead()
    {
        QFETCH(QString, format);
        QFETCH(QString, mediaType);
        QByteArray picked;
        // An unusual size, so that the decoded preview can be recognised by it at the end.
        QImage image(7, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buffer(&picked);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, qPrintable(format)));
        QTemporaryDir folder;
        // The name has no suffix, so the media type has to come from the contents.
        const QString path = folder.filePath("receipt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(picked) == picked.size());
        // Closed before the pick, so that the whole file is on disk when it is read.
        file.close();
        Screen screen;
        screen.controller.useReceiptFile(QUrl::fromLocalFile(path).toString());

        QVERIFY(QFile::remove(path));
        // The name now leads to a file that was not created, so a second read by name could not
        // give the picked bytes.
        QVERIFY(QFile::link(folder.filePath("elsewhere.png"), path));
        const QString preview = screen.controller.receiptImage();
        const QString prefix = "data:" + mediaType + ";base64,";
        QVERIFY2(preview.startsWith(prefix), qPrintable(preview.left(80)));
        // The encoded bytes are compared, not the pixels, so this holds for JPEG as well, where
        // saving changes the pixels.
        QCOMPARE(QByteArray::fromBase64(preview.mid(prefix.size()).toLatin1()), picked);
        // Preview and upload come from the same read.
        QCOMPARE(screen.controller.receiptImageBase64().value_or(QString()), preview.mid(prefix.size()));
        QCOMPARE(QImage::fromData(QByteArray::fromBase64(preview.mid(prefix.size()).toLatin1())).size(), QSize(7, 3));
    }

    void aRefusedReceiptKeepsTheImage()
    {
        Screen screen;
        _backend->setAnswer(checkoutReceiptPath, FakeBackend::Answer::json({{"success", false}, {"message", "Unreadable"}}));
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("PNG1");
        file.flush();
        screen.controller.useReceiptFile(file.fileName());
        screen.controller.selectPaymentMethod("usdt");
        runTask(screen.controller._submitPayment());
        // Looks for the notice anywhere in the log, since choosing USDT also loads the settings,
        // whose outcome may add a notice of its own.
        QTRY_VERIFY_WITH_TIMEOUT(screen.log().contains("notice:red:4000:Payment failed: Exception: Unreadable"), 2000);
        // The user can submit again without picking the file anew, and the page stays open for it.
        QVERIFY(screen.controller.receiptImageBase64().has_value());
        QCOMPARE(screen.closes.size(), 0);
        QVERIFY(screen.controller.canSubmit());
    }
};

QV_REGISTER_TEST(PaymentScreenControllerTest)
#include "PaymentScreenControllerTest.moc"
