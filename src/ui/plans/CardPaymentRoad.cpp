/*
 * Takes a card payment from creating the session, through opening the checkout page in the
 * browser, to the outcome reported by the payment service. pay() runs the first part and stops
 * after each failed step; later statuses arrive through a signal connection and end in
 * handleStatus(). The processing flag and status text are the shared state, and the host is told
 * after each change. Every ending goes through _clear(), whether the payment succeeds, fails,
 * times out or is cancelled.
 */
#include "ui/plans/CardPaymentRoad.h"

#include "base/Console.h"
#include "services/payment/StripeService.h"
#include "ui/plans/PaymentLinkPolicy.h"
#include "ui/plans/PaymentRoadHost.h"

#include <QPointer>

CardPaymentRoad::CardPaymentRoad(PaymentRoadHost& host, StripeService& stripe) : _host(host), _stripe(stripe) {}

CardPaymentRoad::~CardPaymentRoad()
{
    disconnect(_statusSubscription);
    // The service is held by reference and polls on its own account, so it must still exist here
    // and is told to stop.
    _stripe.stopPolling();
}

// The parameters are taken by value because the coroutine still uses them after its caller's
// arguments may be gone.
QCoro::Task<> CardPaymentRoad::pay(PaymentCheckout checkout, QString token)
{
    const ScreenContext context = _host.paymentContext();
    // The road may be destroyed during either await, so this is checked before any member is used
    // again.
    QPointer<CardPaymentRoad> self = this;
    _isProcessing = true;
    _showStatus(context.pick("Creating payment session...", "正在创建支付会话..."));
    try {
        auto creating = _stripe.createPaymentIntent(checkout.planId, token, checkout.voucherCode,
                                                    checkout.discountAmount, checkout.finalAmount);
        const PaymentIntentResponse answer = co_await std::move(creating);
        // The order matters: the session check reaches the host through members, so it runs only
        // once the road is known to exist.
        if (!self || !_isUsableSession(answer, context))
            co_return;
        _showStatus(context.pick("Opening Stripe Checkout...", "正在打开 Stripe 收银台..."));
        // Connected before the browser opens, so a status sent while the page is being opened is
        // not missed.
        _followStatus();
        const QString checkoutUrl = *answer.data->checkoutUrl;
        // _isAllowedCheckout() has already shown the message and cleared the state when it returns
        // false.
        if (!_isAllowedCheckout(checkoutUrl, context))
            co_return;
        auto openCheckoutTask = _stripe.openCheckout(checkoutUrl);
        const bool opened = co_await std::move(openCheckoutTask);
        if (!self)
            co_return;
        if (!opened) {
            _fail(context, context.pick("Could not open browser", "无法打开浏览器"));
            co_return;
        }
        _showStatus(_waitingText(context, context.pick("Waiting for payment...", "等待支付...")));
        // Polling needs the payment intent's id, so it starts only when the answer carries one;
        // the session id is passed on as it came, present or not.
        if (answer.data->paymentIntentId)
            _stripe.startPollingForPayment(*answer.data->paymentIntentId, answer.data->sessionId, token);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        _fail(context, context.pick("Stripe payment error", "Stripe支付错误") + QStringLiteral(": ") +
                           QString::fromUtf8(error.what()));
    }
}

bool CardPaymentRoad::_isUsableSession(const PaymentIntentResponse& answer, const ScreenContext& context)
{
    // The service's own message is preferred; the general text fills in only when there is none.
    if (!answer.success) {
        _fail(context, answer.message.value_or(context.pick("Failed to create payment session", "创建支付会话失败")));
        return false;
    }
    if (!answer.data || !answer.data->checkoutUrl) {
        _fail(context, context.pick("Failed to get checkout URL", "获取结账URL失败"));
        return false;
    }
    return true;
}

bool CardPaymentRoad::_isAllowedCheckout(const QString& checkoutUrl, const ScreenContext& context)
{
    // The checkout client opens only an https page with a host; anything else is refused
    // before the system's launcher is asked.
    const QString refusal = PaymentLinkPolicy::refusalReason(checkoutUrl, PaymentLinkPolicy::Kind::checkoutPage);
    // An empty reason means the address is allowed.
    if (refusal.isEmpty())
        return true;
    // The reason goes to the console only, while the user sees a general sentence.
    Console::print(QStringLiteral("[PaymentScreen] The checkout address was refused: ") + refusal);
    _fail(context, context.pick("The payment page could not be opened: its address was refused",
                                "无法打开支付页面：支付地址被拒绝"));
    return false;
}

void CardPaymentRoad::_followStatus()
{
    // The previous connection is dropped first; otherwise a second payment would have each status
    // handled twice.
    disconnect(_statusSubscription);
    _statusSubscription = connect(&_stripe, &StripeService::statusStream, this, &CardPaymentRoad::handleStatus);
}

void CardPaymentRoad::handleStatus(StripePaymentStatus status)
{
    // The context is fetched anew because statuses arrive long after pay() took its own.
    const ScreenContext context = _host.paymentContext();
    switch (status) {
    case StripePaymentStatus::waitingForPayment:
        _showStatus(_waitingText(context, context.pick("Waiting for payment confirmation", "等待支付确认")));
        break;
    case StripePaymentStatus::paymentSucceeded:
        _succeed(context);
        break;
    case StripePaymentStatus::paymentFailed:
        _clear();
        context.notify(context.pick("Payment failed", "支付失败"), NoticeKind::failure);
        break;
    case StripePaymentStatus::timeout:
        _clear();
        context.notify(context.pick("Payment timed out", "支付超时"), NoticeKind::failure);
        break;
    // Nothing to update: pay() sets the status text itself once the page has opened.
    case StripePaymentStatus::checkoutOpened:
        break;
    }
}

void CardPaymentRoad::_succeed(const ScreenContext& context)
{
    // The state is cleared even when the screen has closed, but then neither the notice nor the
    // refresh follows.
    _clear();
    if (_host.hasClosed())
        return;
    context.notify(context.pick("Payment successful!", "支付成功！"), NoticeKind::success);
    if (context.isAlive())
        _host.refreshUserAndClose();
}

void CardPaymentRoad::cancel()
{
    // Polling stops and the connection goes before the state is cleared, so a late status cannot
    // bring the waiting text back.
    _stripe.stopPolling();
    disconnect(_statusSubscription);
    _clear();
}

void CardPaymentRoad::_fail(const ScreenContext& context, const QString& text)
{
    context.notify(text, NoticeKind::failure);
    _clear();
}

void CardPaymentRoad::_showStatus(const QString& message)
{
    // Only the text changes here; pay() sets the processing flag before its first status.
    _statusMessage = message;
    _host.paymentStateChanged();
}

QString CardPaymentRoad::_waitingText(const ScreenContext& context, const QString& headline)
{
    return headline + QStringLiteral("\n\n") + context.pick("Please complete the payment in your browser", "请在浏览器中完成支付");
}

void CardPaymentRoad::_clear()
{
    _isProcessing = false;
    // With no value set, statusMessage() returns an empty string.
    _statusMessage.reset();
    _host.paymentStateChanged();
}
