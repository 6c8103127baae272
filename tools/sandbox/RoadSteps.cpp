/*
 * Plays the client's roads (password reset, voucher and card checkout, USDT receipt, log upload,
 * refused update) through its window and judges how each ends. A step acts on named objects
 * through SandboxDriver, then waits with a time limit for a notice, or for an object to appear or
 * go, so a road that hangs ends as a failure instead of holding up the tour. The snack bar's text
 * is the state the steps share, which is why it is emptied before an action whose notice is
 * awaited. The verdicts are joined into the returned bool and printed on the console.
 */
#include "RoadSteps.h"

#include "SandboxDriver.h"
#include "SandboxPaymentPage.h"
#include "ShellSteps.h"
#include "base/Console.h"
#include "services/update/UpdateService.h"
#include "support/backend/FakeBackend.h"
#include "support/backend/SandboxBackend.h"
#include "support/backend/SandboxUpdates.h"

#include <algorithm>

namespace {

// Tab positions handed to ShellSteps::showTab. They must follow the shell's tab order, since a
// wrong number shows another tab without an error here.
constexpr int roadPlansTab = 2;
constexpr int roadHelpTab = 4;

// Prints the verdict and does nothing more; the step must still return the same result to its
// caller.
void report(bool passed, const QString& road)
{
    Console::print(QStringLiteral("[Sandbox] road %1: %2").arg(road, passed ? QStringLiteral("as expected") : QStringLiteral("FAILED")));
}

QString snackText(SandboxDriver& driver)
{
    // Without a bar the text is empty, which contains none of the expected notices, so a wait
    // simply goes on.
    QObject* bar = driver.find("snackBar");
    return bar ? bar->property("message").toString() : QString();
}

// Waits for a notice that contains one of the texts (the English and the Chinese form) and shoots it.
QCoro::Task<bool> noticeShot(SandboxDriver& driver, QStringList contains, QString shot, Millis bound = 8000ms)
{
    // The bar is looked up again on each poll, so a bar created after the wait began is still
    // found. One matching text is enough, whichever language the window runs in.
    auto shown = driver.waitFor(
        [&driver, contains] {
            const QString text = snackText(driver);
            return std::any_of(contains.begin(), contains.end(), [&text](const QString& part) { return text.contains(part); });
        },
        bound);
    const bool seen = co_await std::move(shown);
    // Settling and shooting happen after a timeout too, so a failed road still leaves a picture of
    // what the window showed instead.
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
    // The text is read anew after the shot, so it can differ from what the bar held when the wait
    // ran out.
    if (!seen)
        Console::print(QStringLiteral("[Sandbox] expected the notice \"%1\", saw \"%2\"").arg(contains.join(" / "), snackText(driver)));
    co_return seen;
}

void clearNotice(SandboxDriver& driver)
{
    // Closing alone is not enough: noticeShot reads the message, not whether the bar is visible.
    // With the old text left in place, the second "Invalid voucher code" in voucherAndCard would
    // be matched at once by the first one.
    driver.call("snackBar", "close");
    driver.setProperty("snackBar", "message", QString());
}

// The plans tab's Purchase of the plan at that index; true once the checkout is up.
QCoro::Task<bool> openCheckout(SandboxDriver& driver, int planIndex)
{
    auto plans = ShellSteps::showTab(driver, roadPlansTab);
    co_await std::move(plans);
    // Purchase needs the plans to be listed, so the cards are awaited first. The result is
    // dropped, because the wait for the checkout below decides alone.
    auto listed = driver.waitFor([&driver] { return driver.find("planCard1") != nullptr; }, 5000ms);
    co_await std::move(listed);
    // The index counts from 0 in the order of the seeded plans: 0 is Basic, 2 is Premium Yearly.
    driver.call("SubscriptionFragment", "select", {planIndex});
    driver.call("SubscriptionFragment", "buy", {planIndex});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    co_return co_await std::move(pushed);
}

void chooseMethod(SandboxDriver& driver, int index, const char* method)
{
    // The box and the page are set separately, so index and name must belong together: 2 goes with
    // "stripe", 3 with "usdt".
    driver.setProperty("paymentMethodBox", "currentIndex", index);
    driver.call("PaymentScreenNew", "choose", {QString::fromLatin1(method)});
}

QCoro::Task<bool> checkoutClosed(SandboxDriver& driver, Millis bound)
{
    // The counterpart of openCheckout: the checkout counts as closed when its controller can no
    // longer be found.
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, bound);
    co_return co_await std::move(closed);
}

QCoro::Task<bool> tryVoucher(SandboxDriver& driver, QString code, QStringList expected, QString shot)
{
    // Emptied first, so the notice that is matched comes from this code and not from the one tried
    // before. The new notice stays up for the caller to clear.
    clearNotice(driver);
    driver.setProperty("paymentScreenController", "voucherCode", code);
    driver.call("paymentScreenController", "applyVoucher");
    auto noticed = noticeShot(driver, expected, shot);
    co_return co_await std::move(noticed);
}

} // namespace

namespace RoadSteps {

QCoro::Task<bool> resetPassword(SandboxDriver& driver)
{
    clearNotice(driver);
    driver.call("forgotPasswordDialog", "open");
    auto opened = driver.waitForOpened(QStringLiteral("forgotPasswordDialog"), 3000ms);
    co_await std::move(opened);
    driver.setProperty("resetEmail", "text", QString::fromLatin1(SandboxBackend::demoEmail));
    auto filled = driver.shoot("password-reset");
    co_await std::move(filled);
    // The notice alone decides the result. Whether the dialog opened is not checked separately, as
    // a dialog that stayed shut would bring no confirmation.
    driver.call("resetSubmit", "clicked");
    auto sent = noticeShot(driver, {QStringLiteral("Password reset link sent"), QStringLiteral("密码重置链接已发送")}, QStringLiteral("password-reset-sent"));
    const bool passed = co_await std::move(sent);
    clearNotice(driver);
    report(passed, QStringLiteral("password reset"));
    co_return passed;
}

QCoro::Task<bool> pressOnPaymentPage(SandboxDriver& driver, QByteArray action)
{
    auto loaded = driver.waitFor(
        [] { return SandboxPaymentPage::current() && SandboxPaymentPage::current()->canPress(); },
        8000ms);
    // No page that can be pressed within 8 s means there is nothing to settle or to close.
    if (!co_await std::move(loaded))
        co_return false;
    // A guarded pointer, because the page can be deleted while the press is awaited; it then turns
    // null and the close below is skipped.
    QPointer<SandboxPaymentPage> page = SandboxPaymentPage::current();
    auto pressing = page->press(action);
    const bool settled = co_await std::move(pressing);
    if (page)
        page->close();
    co_return settled;
}

QCoro::Task<bool> voucherAndCard(SandboxDriver& driver)
{
    auto opening = openCheckout(driver, 0);
    // Without a checkout the remaining steps have no target, so the road ends here with false and
    // without a report line.
    if (!co_await std::move(opening))
        co_return false;
    auto refusing = tryVoucher(driver, QStringLiteral("BADCODE"), {QStringLiteral("Invalid voucher code"), QStringLiteral("优惠券代码无效")},
                               QStringLiteral("voucher-refused"));
    const bool refused = co_await std::move(refusing);
    // Submit with the refused code still in the field: the refusal again, and nothing sent.
    clearNotice(driver);
    // The method is chosen before submitting, so that the refusal seen next concerns the code and
    // not a missing method.
    chooseMethod(driver, 2, "stripe");
    driver.call("paymentScreenController", "submitPayment");
    auto refusingAtPay = noticeShot(driver, {QStringLiteral("Invalid voucher code"), QStringLiteral("优惠券代码无效")},
                                    QStringLiteral("voucher-refused-at-pay"));
    const bool refusedAtPay = co_await std::move(refusingAtPay);
    // Looked up after the wait, since the controller may have gone in the meantime. The submission
    // counts as stopped when the checkout is still there and neither processing flag is set.
    QObject* checkout = driver.find("paymentScreenController");
    const bool stopped = refusedAtPay && checkout && !checkout->property("isProcessing").toBool()
        && !checkout->property("isStripeProcessing").toBool();
    // Replaces the refused code in the same checkout. The expected $2.99 is Basic's 4.99 less
    // 2.00, so another price for that plan needs another text here.
    auto accepting = tryVoucher(driver, QStringLiteral("SAVE2"), {QStringLiteral("Final amount: $2.99"), QStringLiteral("最终金额: $2.99")}, QStringLiteral("voucher-accepted"));
    const bool accepted = co_await std::move(accepting);
    report(refused && stopped && accepted, QStringLiteral("vouchers"));

    clearNotice(driver);
    chooseMethod(driver, 2, "stripe");
    // The code accepted above stays in the field, so this submission goes through and opens the
    // payment page that is pressed next.
    driver.call("paymentScreenController", "submitPayment");
    auto paying = pressOnPaymentPage(driver, "pay");
    const bool pressed = co_await std::move(paying);
    auto waiting = driver.shoot("card-checkout-waiting");
    co_await std::move(waiting);
    // The checkout asks every 5 s and closes on the paid answer.
    auto paidNotice = noticeShot(driver, {QStringLiteral("Payment successful"), QStringLiteral("支付成功")}, QStringLiteral("card-paid"), 20000ms);
    // With a question every 5 s, the 20 s limit leaves room for several before the road counts as
    // failed.
    const bool paid = co_await std::move(paidNotice);
    auto closing = checkoutClosed(driver, 5000ms);
    const bool closed = co_await std::move(closing);
    report(pressed && paid && closed, QStringLiteral("card payment"));
    // A failed voucher part does not skip the card part, so one run reports on both; the result
    // needs all of them.
    co_return refused && stopped && accepted && pressed && paid && closed;
}

QCoro::Task<bool> usdtReceipt(SandboxDriver& driver, FakeBackend& backend)
{
    clearNotice(driver);
    auto opening = openCheckout(driver, 2);
    if (!co_await std::move(opening))
        co_return false;
    // SAVE10 typed and not applied: the card checks it before it names the amount to send.
    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SAVE10"));
    chooseMethod(driver, 3, "usdt");
    // Premium Yearly costs 99 and the code takes off 10, which leaves 89.00. The text is compared
    // whole, with two decimals and the unit.
    const QString discounted = QStringLiteral("89.00 USDT");
    auto checked = driver.waitFor(
        [&driver, discounted] {
            QObject* amount = driver.find("usdtAmount");
            return amount && amount->property("text").toString() == discounted;
        },
        5000ms);
    const bool cardChecked = co_await std::move(checked);
    auto typedShot = driver.shoot("usdt-typed-code");
    co_await std::move(typedShot);
    // Found again after the waits, and read even when the check failed, so that the message can
    // name the wrong amount.
    QObject* amount = driver.find("usdtAmount");
    const QString shown = amount ? amount->property("text").toString() : QString();
    if (!cardChecked)
        Console::print(QStringLiteral("[Sandbox] the USDT card shows \"%1\" for SAVE10 typed, expected \"%2\"").arg(shown, discounted));
    clearNotice(driver);
    // In a scripted run the picker installed by Sandbox answers with a sample image, so no file
    // dialog waits for a user. The path arriving in receiptImage shows that it was taken.
    driver.call("paymentScreenController", "pickReceiptImage");
    auto picked = driver.waitFor(
        [&driver] { return !driver.find("paymentScreenController")->property("receiptImage").toString().isEmpty(); }, 3000ms);
    const bool hasReceipt = co_await std::move(picked);
    auto chosen = driver.shoot("usdt-receipt-chosen");
    co_await std::move(chosen);
    driver.call("paymentScreenController", "submitPayment");
    auto submitted = noticeShot(driver, {QStringLiteral("Payment receipt submitted"), QStringLiteral("付款收据已提交")}, QStringLiteral("usdt-receipt-submitted"));
    const bool accepted = co_await std::move(submitted);
    auto closing = checkoutClosed(driver, 5000ms);
    const bool closed = co_await std::move(closing);
    // The receipt claims the amount the card told the user to send.
    const QList<FakeBackend::Request> receipts = backend.requestsTo(FakeBackend::admin("/payment_api/submit_receipt"));
    // Formatted like the card's text so that the two compare as strings: 89 becomes "89.00 USDT".
    // A receipt without the amount gives "0.00 USDT", and no receipt at all gives an empty text.
    const QString claimed = receipts.isEmpty()
        ? QString()
        : QString::number(receipts.last().json().value("finalAmount", 0.0), 'f', 2) + QStringLiteral(" USDT");
    // cardChecked is needed as well: if the card was missing and no receipt arrived, both texts
    // would be empty and equal.
    const bool claimsShown = cardChecked && claimed == shown;
    Console::print(QStringLiteral("[Sandbox] the USDT card showed %1, the receipt claims %2").arg(shown, claimed));
    report(hasReceipt && accepted && closed && claimsShown, QStringLiteral("USDT receipt"));
    co_return hasReceipt && accepted && closed && claimsShown;
}

QCoro::Task<bool> uploadLog(SandboxDriver& driver)
{
    clearNotice(driver);
    auto help = ShellSteps::showTab(driver, roadHelpTab);
    co_await std::move(help);
    driver.call("helpController", "uploadLog");
    auto uploaded = noticeShot(driver, {QStringLiteral("Log uploaded successfully"), QStringLiteral("日志上传成功")}, QStringLiteral("log-uploaded"), 20000ms);
    const bool passed = co_await std::move(uploaded);
    clearNotice(driver);
    report(passed, QStringLiteral("log upload"));
    co_return passed;
}

QCoro::Task<bool> updateRefusedBySignature(SandboxDriver& driver, FakeBackend& backend)
{
    clearNotice(driver);
    // Offered before the check, because the check reads the offer from the backend.
    SandboxUpdates::offer(backend, SandboxUpdates::Installer::withoutSignature);
    // A manual check publishes the update; the root view opens its dialog.
    auto checking = UpdateService::instance().checkForUpdate(true);
    co_await std::move(checking);
    auto dialogShown = driver.waitFor([&driver] { return driver.find("UpdateDialog") != nullptr; }, 5000ms);
    const bool offered = co_await std::move(dialogShown);
    auto update = driver.shoot("update-dialog");
    co_await std::move(update);
    driver.call("updateNowButton", "clicked");
    auto refusing = noticeShot(driver, {QStringLiteral("signature is not valid"), QStringLiteral("签名无效")},
                               QStringLiteral("update-refused"), 15000ms);
    const bool refused = co_await std::move(refusing);
    // The dialog may have closed by itself after the refusal; if it is still up it would cover the
    // window for the next step.
    if (driver.find("UpdateDialog"))
        driver.call("UpdateDialog", "close");
    clearNotice(driver);
    // Puts the signed installer back on offer, so that a later check does not meet the refused
    // one.
    SandboxUpdates::offer(backend, SandboxUpdates::Installer::signedByPublisher);
    report(offered && refused, QStringLiteral("update refused by the signature check"));
    co_return offered && refused;
}

} // namespace RoadSteps
