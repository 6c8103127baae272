#include "PaymentScreenshots.h"

#include "SandboxDriver.h"
#include "RoadSteps.h"
#include "SandboxReceipt.h"
#include "ShellSteps.h"
#include "base/Async.h"
#include "support/backend/SandboxVouchers.h"
#include "ui/plans/SubscriptionCatalogController.h"

#include <QColor>
#include <QQuickItem>
#include <QPair>
#include <QQuickWindow>
#include <QSize>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace {

constexpr int paymentScreenshotPlansTab = 2;

QCoro::Task<> paymentScreenshotMethod(SandboxDriver& driver, int index, QString method, QString shot)
{
    driver.setProperty("paymentMethodBox", "currentIndex", index);
    driver.call("PaymentScreenNew", "choose", {method});
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
}

// The checkout scrolled to its end, where the USDT card's receipt sits below the fold.
QCoro::Task<> paymentScreenshotScrolledToEnd(SandboxDriver& driver, QString shot)
{
    // The page lays itself out for the window's size (and the receipt's image) first.
    auto laidOut = driver.settle();
    co_await std::move(laidOut);
    QObject* scroll = driver.find("paymentScroll");
    const qreal end = scroll ? scroll->property("contentHeight").toReal() - scroll->property("height").toReal() : 0;
    driver.setProperty("paymentScroll", "contentY", qMax<qreal>(0, end));
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
    driver.setProperty("paymentScroll", "contentY", 0);
}

QCoro::Task<Json> paymentScreenshotPlansNeverAnswer(std::optional<QString>, QString)
{
    Async::Completer<> never;
    auto waiting = never.wait();
    co_await std::move(waiting);
    co_return Json();
}

QCoro::Task<Json> paymentScreenshotPlansFail(std::optional<QString>, QString)
{
    throw std::runtime_error("Connection refused");
    co_return Json();
}

QCoro::Task<Json> paymentScreenshotNoPlans(std::optional<QString>, QString)
{
    co_return Json{{"success", true}, {"data", Json::array()}};
}

// One state of the plans tab: the plans come from `fetch`, or from the backend when empty.
QCoro::Task<> paymentScreenshotCatalogue(SandboxDriver& driver, SubscriptionCatalogController::Seams seams, QString shot)
{
    auto* catalog = qobject_cast<SubscriptionCatalogController*>(driver.find("subscriptionCatalog"));
    if (!catalog)
        co_return;
    const bool fromBackend = !seams.fetch;
    catalog->setSeams(std::move(seams));
    catalog->load();
    auto settled = driver.waitFor([catalog, fromBackend] { return !fromBackend || !catalog->isLoading(); }, 5000ms);
    co_await std::move(settled);
    if (!shot.isEmpty()) {
        auto shooting = driver.shoot(shot);
        co_await std::move(shooting);
    }
}

// The page once it has settled, with the notice it shows; the notice is closed afterwards.
QCoro::Task<> paymentScreenshotNoticeShot(SandboxDriver& driver, QString shot)
{
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
    driver.call("snackBar", "close");
}

// Submits the checkout and shoots the notice it answers with.
QCoro::Task<> paymentScreenshotSubmitNotice(SandboxDriver& driver, QString shot)
{
    driver.call("paymentScreenController", "submitPayment");
    auto noticed = driver.waitForOpened(QStringLiteral("snackBar"), 5000ms);
    co_await std::move(noticed);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
    driver.call("snackBar", "close");
    auto idle = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("isProcessing").toBool(); }, 5000ms);
    co_await std::move(idle);
}

// An accepted voucher whose field is then cleared (the full price again), and a refusal that
// quotes a whole error page, as a failed check does.
QCoro::Task<> paymentScreenshotVoucherStates(SandboxDriver& driver, QString code)
{
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SAVE2"));
    driver.call("paymentScreenController", "applyVoucher");
    auto discounted = driver.waitFor(
        [&driver] { return driver.find("paymentScreenController")->property("hasDiscount").toBool(); }, 5000ms);
    co_await std::move(discounted);
    driver.call("snackBar", "close");
    driver.setProperty("paymentScreenController", "voucherCode", QString());
    auto cleared = driver.shoot("checkout-voucher-cleared-" + code);
    co_await std::move(cleared);
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>")
                         + QStringLiteral("<p>The upstream server did not answer in time. ").repeated(60) + QStringLiteral("</body></html>");
    driver.call(QString(), "showTimedSnackBar",
                {(code == "zh" ? QStringLiteral("验证优惠券失败: ") : QStringLiteral("Failed to validate voucher: ")) + page,
                 QStringLiteral("red"), 4000});
    auto longRefusal = driver.shoot("checkout-long-refusal-" + code);
    co_await std::move(longRefusal);
    driver.call("snackBar", "close");
}

// A code typed and never applied: Submit checks it first and shows its answer before the
// order goes out (the order dialog, closed unpaid, carries the discount the summary shows).
// Then a check that a proxy answers with its error page: a short text in the red bar, and a
// refused code at Submit.
QCoro::Task<> paymentScreenshotTypedCode(SandboxDriver& driver, QString code)
{
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SAVE2"));
    auto typed = paymentScreenshotMethod(driver, 0, "alipay", "checkout-typed-code-" + code);
    co_await std::move(typed);
    driver.call("paymentScreenController", "submitPayment");
    auto dialog = driver.waitForOpened(QStringLiteral("AlipayPaymentDialog"), 5000ms);
    co_await std::move(dialog);
    auto orderShot = driver.shoot("checkout-typed-code-order-" + code);
    co_await std::move(orderShot);
    driver.call("closeOrderDialogButton", "clicked");
    auto idle = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("isProcessing").toBool(); }, 5000ms);
    co_await std::move(idle);
    auto checked = paymentScreenshotNoticeShot(driver, "checkout-typed-code-checked-" + code);
    co_await std::move(checked);

    driver.setProperty("paymentScreenController", "voucherCode", QString::fromLatin1(SandboxVouchers::gatewayErrorCode));
    driver.call("paymentScreenController", "applyVoucher");
    auto answered = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("isValidatingVoucher").toBool(); }, 5000ms);
    co_await std::move(answered);
    auto errorPage = driver.shoot("checkout-error-page-" + code);
    co_await std::move(errorPage);
    driver.call("snackBar", "close");

    // A code the check refuses stops the payment: its refusal in the screen's language, the
    // full price and no order.
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("NOSUCH"));
    driver.call("paymentScreenController", "submitPayment");
    auto refused = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("isProcessing").toBool(); }, 5000ms);
    co_await std::move(refused);
    auto refusedShot = driver.shoot("checkout-refused-code-at-pay-" + code);
    co_await std::move(refusedShot);
    driver.call("snackBar", "close");
    driver.setProperty("paymentScreenController", "voucherCode", QString());
}

// Until the named object's text property holds the part.
QCoro::Task<bool> paymentScreenshotWaitForText(SandboxDriver& driver, const char* name, const char* property, QString part, Millis bound)
{
    auto shown = driver.waitFor(
        [&driver, name, property, part] {
            QObject* object = driver.find(name);
            return object && object->property(property).toString().contains(part);
        },
        bound);
    co_return co_await std::move(shown);
}

// The page at the smallest window and on a wide one, then back at the window's size.
QCoro::Task<> paymentScreenshotSizes(SandboxDriver& driver, QString view, QString code)
{
    const QSize size = driver.window()->size();
    for (const auto& [name, shape] : {QPair<QString, QSize>{QStringLiteral("800x600"), QSize(800, 600)},
                                      {QStringLiteral("wide"), QSize(1920, 1080)}}) {
        driver.window()->resize(shape);
        auto laidOut = driver.settle();
        co_await std::move(laidOut);
        auto shot = driver.shoot(QStringLiteral("%1-%2-%3").arg(view, name, code));
        co_await std::move(shot);
    }
    driver.window()->resize(size);
    auto back = driver.settle();
    co_await std::move(back);
}

// USDT chosen, then a code typed and not applied: the card names no amount until the code is
// checked; Submit checks it, submits nothing and shows the amount to send.
QCoro::Task<> paymentScreenshotUsdtUncheckedCode(SandboxDriver& driver, QString code)
{
    // Typed where a user types it: the page shows the voucher field with the USDT card below.
    if (auto* field = qobject_cast<QQuickItem*>(driver.find(QStringLiteral("voucherField"))))
        field->forceActiveFocus(Qt::TabFocusReason);
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("WELCOME12"));
    auto typed = driver.settle();
    co_await std::move(typed);
    auto pending = driver.shoot("checkout-usdt-unchecked-code-" + code);
    co_await std::move(pending);
    driver.call("paymentScreenController", "submitPayment");
    auto noticed = paymentScreenshotWaitForText(driver, "snackBar", "message", QStringLiteral("USDT"), 5000ms);
    co_await std::move(noticed);
    auto checked = paymentScreenshotNoticeShot(driver, "checkout-usdt-code-checked-" + code);
    co_await std::move(checked);
    auto sizes = paymentScreenshotSizes(driver, "checkout-usdt", code);
    co_await std::move(sizes);
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SAVE2"));
    driver.call("paymentScreenController", "applyVoucher");
    auto discounted = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("isValidatingVoucher").toBool(); }, 5000ms);
    co_await std::move(discounted);
    driver.call("snackBar", "close");
}

} // namespace

namespace PaymentScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code)
{
    auto plans = ShellSteps::showTab(driver, paymentScreenshotPlansTab);
    co_await std::move(plans);
    auto listed = driver.waitFor([&driver] { return driver.find("planCard1") != nullptr; }, 5000ms);
    co_await std::move(listed);
    driver.call("SubscriptionFragment", "select", {1});
    auto catalogue = driver.shoot("plans-selected-" + code);
    co_await std::move(catalogue);

    const QVariantMap plan{{"id", 2}, {"name", "Premium"}, {"nameCn", "高级版"}, {"price", 9.99}};
    driver.call(QString(), "pushPageForResult", {QStringLiteral("plans/PaymentScreenNew.qml"), QVariantMap{{"plan", plan}}});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    co_await std::move(pushed);
    auto opened = driver.shoot("checkout-" + code);
    co_await std::move(opened);
    auto sizes = paymentScreenshotSizes(driver, "checkout", code);
    co_await std::move(sizes);
    auto voucherStates = paymentScreenshotVoucherStates(driver, code);
    co_await std::move(voucherStates);
    auto typedCode = paymentScreenshotTypedCode(driver, code);
    co_await std::move(typedCode);

    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SAVE2"));
    driver.call("paymentScreenController", "applyVoucher");
    auto discounted = driver.waitFor(
        [&driver] { return driver.find("paymentScreenController")->property("hasDiscount").toBool(); }, 5000ms);
    co_await std::move(discounted);
    auto stripe = paymentScreenshotMethod(driver, 2, "stripe", "checkout-card-" + code);
    co_await std::move(stripe);
    auto wechat = paymentScreenshotMethod(driver, 1, "wechat", "checkout-wechat-" + code);
    co_await std::move(wechat);

    driver.call("PaymentScreenNew", "useReceipt", {SandboxReceipt::write(driver.folder())});
    auto usdt = paymentScreenshotMethod(driver, 3, "usdt", "checkout-usdt-" + code);
    co_await std::move(usdt);
    auto receipt = paymentScreenshotScrolledToEnd(driver, "checkout-usdt-receipt-" + code);
    co_await std::move(receipt);
    // The smallest window, the receipt shown and notes typed: the end with the submit button.
    const QSize size = driver.window()->size();
    driver.window()->resize(800, 600);
    driver.setProperty("paymentScreenController", "notes",
                       code.endsWith(QLatin1String("zh")) ? QStringLiteral("已从我的钱包转账") : QStringLiteral("Sent from my own wallet"));
    auto small = paymentScreenshotScrolledToEnd(driver, "checkout-usdt-receipt-800x600-" + code);
    co_await std::move(small);
    // Tab's arrival at Submit from the top of the page: the page brings it into view, and its
    // focus shows.
    if (auto* submit = qobject_cast<QQuickItem*>(driver.find(QStringLiteral("submitPaymentButton")))) {
        submit->forceActiveFocus(Qt::TabFocusReason);
        auto focused = driver.settle();
        co_await std::move(focused);
        auto focusShot = driver.shoot("checkout-usdt-submit-focused-800x600-" + code);
        co_await std::move(focusShot);
        driver.setProperty("paymentScroll", "contentY", 0);
    }
    driver.window()->resize(size);
    driver.setProperty("paymentScreenController", "notes", QString());
    auto unchecked = paymentScreenshotUsdtUncheckedCode(driver, code);
    co_await std::move(unchecked);

    auto alipay = paymentScreenshotMethod(driver, 0, "alipay", "checkout-alipay-" + code);
    co_await std::move(alipay);
    driver.call("paymentScreenController", "submitPayment");
    auto dialog = driver.waitForOpened(QStringLiteral("AlipayPaymentDialog"), 5000ms);
    co_await std::move(dialog);
    auto waiting = paymentScreenshotWaitForText(driver, "orderStatus", "text", QStringLiteral("60"), 8000ms);
    co_await std::move(waiting);
    auto waitingShot = driver.shoot("order-waiting-" + code);
    co_await std::move(waitingShot);
    // Paid on the sandbox's payment page, which the dialog's "Open App" shows; the dialog
    // stays 1 s on the green text.
    driver.call("openPaymentAppButton", "clicked");
    auto paying = RoadSteps::pressOnPaymentPage(driver, "pay");
    co_await std::move(paying);
    auto paid = driver.waitFor(
        [&driver] {
            QObject* status = driver.find("orderStatus");
            return status && status->property("color").value<QColor>() == QColor("#43A047");
        },
        8000ms);
    co_await std::move(paid);
    auto paidShot = driver.shoot("order-paid-" + code);
    co_await std::move(paidShot);
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, 8000ms);
    co_await std::move(closed);
    auto settling = driver.settle();
    co_await std::move(settling);
}

QCoro::Task<> runStates(SandboxDriver& driver, QString code)
{
    // The purchase before leaves its success notice up; the notices here must be their own.
    driver.call("snackBar", "close");
    auto plans = ShellSteps::showTab(driver, paymentScreenshotPlansTab);
    co_await std::move(plans);
    using Seams = SubscriptionCatalogController::Seams;
    auto loading = paymentScreenshotCatalogue(driver, Seams{.fetch = paymentScreenshotPlansNeverAnswer}, "plans-loading-" + code);
    co_await std::move(loading);
    auto failed = paymentScreenshotCatalogue(driver, Seams{.fetch = paymentScreenshotPlansFail}, "plans-failed-" + code);
    co_await std::move(failed);
    auto empty = paymentScreenshotCatalogue(driver, Seams{.fetch = paymentScreenshotNoPlans}, "plans-empty-" + code);
    co_await std::move(empty);
    auto restored = paymentScreenshotCatalogue(driver, Seams{}, QString());
    co_await std::move(restored);

    const QVariantMap plan{{"id", 2}, {"name", "Premium"}, {"nameCn", "高级版"}, {"price", 9.99}};
    driver.call(QString(), "pushPageForResult", {QStringLiteral("plans/PaymentScreenNew.qml"), QVariantMap{{"plan", plan}}});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    co_await std::move(pushed);
    auto unchosen = paymentScreenshotSubmitNotice(driver, "checkout-no-method-" + code);
    co_await std::move(unchosen);
    // The card declined on the sandbox's payment page: the checkout's next check fails it.
    driver.setProperty("paymentMethodBox", "currentIndex", 2);
    driver.call("PaymentScreenNew", "choose", {QStringLiteral("stripe")});
    driver.call("paymentScreenController", "submitPayment");
    auto declining = RoadSteps::pressOnPaymentPage(driver, "decline");
    co_await std::move(declining);
    driver.setProperty("snackBar", "message", QString());
    auto refused = driver.waitFor([&driver, code] {
        QObject* bar = driver.find("snackBar");
        return bar && bar->property("message").toString() == (code == "zh" ? QStringLiteral("支付失败") : QStringLiteral("Payment failed"));
    }, 15000ms);
    co_await std::move(refused);
    auto refusedShot = driver.shoot("checkout-card-failed-" + code);
    co_await std::move(refusedShot);
    driver.call("snackBar", "close");
    driver.call("PaymentScreenNew", "finish", {false});
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, 5000ms);
    co_await std::move(closed);
    auto settling = driver.settle();
    co_await std::move(settling);
}

QCoro::Task<bool> buyWithOrderChannel(SandboxDriver& driver)
{
    auto plans = ShellSteps::showTab(driver, paymentScreenshotPlansTab);
    co_await std::move(plans);
    auto listed = driver.waitFor([&driver] { return driver.find("planCard1") != nullptr; }, 5000ms);
    co_await std::move(listed);
    driver.call("SubscriptionFragment", "select", {1});
    driver.call("SubscriptionFragment", "buy", {1});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    const bool checkoutOpened = co_await std::move(pushed);
    auto choosing = paymentScreenshotMethod(driver, 0, "alipay", "tour-checkout");
    co_await std::move(choosing);
    driver.call("paymentScreenController", "submitPayment");
    auto dialog = driver.waitForOpened(QStringLiteral("AlipayPaymentDialog"), 5000ms);
    const bool dialogOpened = co_await std::move(dialog);
    auto shot = driver.shoot("tour-order-dialog");
    co_await std::move(shot);
    // The order stays open until the user pays it on the sandbox's payment page.
    driver.call("openPaymentAppButton", "clicked");
    auto paying = RoadSteps::pressOnPaymentPage(driver, "pay");
    co_await std::move(paying);
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, 15000ms);
    const bool paid = co_await std::move(closed);
    auto bought = driver.shoot("tour-plan-bought");
    co_await std::move(bought);
    co_return checkoutOpened && dialogOpened && paid;
}

} // namespace PaymentScreenshots
