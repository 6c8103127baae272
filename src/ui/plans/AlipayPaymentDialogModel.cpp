/*
 * Drives a payment dialog that shows an order's QR code and asks the payment service repeatedly
 * whether the order has been paid. Construction starts the timer, and each tick starts a check
 * without waiting for the previous one. The checks share _paid, _polling and _shown, and test them
 * again after every wait because another check, the time-out or a close may have come in between.
 * A paid answer stops the polling, shows the success text for a moment and then runs the success
 * handler; the time-out only stops the polling and changes the message.
 */
#include "ui/plans/AlipayPaymentDialogModel.h"

#include "base/Async.h"
#include "models/payment/TarvoQueryRequest.h"
#include "services/payment/TarvoService.h"
#include "ui/plans/PaymentLinkPolicy.h"
#include "ui/display/QrCodeImage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

AlipayPaymentDialogModel::AlipayPaymentDialogModel(Setup setup, QObject* parent)
    : QObject(parent), _setup(std::move(setup))
{
    _startStatusChecking();
}

AlipayPaymentDialogModel::~AlipayPaymentDialogModel()
{
    _stopStatusChecking();
}

QString AlipayPaymentDialogModel::_pick(const char* english, const char* chinese) const
{
    return _setup.context.pick(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

QString AlipayPaymentDialogModel::title() const
{
    return _setup.paymentType == QLatin1String("wechat") ? _pick("WeChat Pay Payment", "微信支付")
                                                          : _pick("AliPay Payment", "支付宝支付");
}

QString AlipayPaymentDialogModel::originalAmountText() const
{
    return QStringLiteral("$") + QString::number(_setup.orderData.originalAmount, 'f', 2);
}

QString AlipayPaymentDialogModel::discountText() const
{
    return QStringLiteral("-$") + QString::number(_setup.orderData.discountAmount, 'f', 2);
}

QString AlipayPaymentDialogModel::qrContent() const
{
    // A QR code that is present wins even when it is an empty string; the payment link is used
    // only when the order has no QR code at all.
    if (_setup.orderData.qrCode)
        return *_setup.orderData.qrCode;
    return _setup.orderData.payUrl.value_or(QString());
}

QStringList AlipayPaymentDialogModel::qrModules() const
{
    const QString content = qrContent();
    // Empty content gives an empty list, and the encoder is not called.
    return content.isEmpty() ? QStringList() : QrCodeImage::modules(content);
}

QString AlipayPaymentDialogModel::amountText() const
{
    return QStringLiteral("¥") + QString::number(_setup.orderData.amountCny, 'f', 2) + QStringLiteral(" CNY");
}

QString AlipayPaymentDialogModel::orderText() const
{
    return _pick("Order", "订单") + QStringLiteral(": ") + _setup.orderData.outTradeNo;
}

QString AlipayPaymentDialogModel::instruction() const
{
    return _setup.paymentType == QLatin1String("wechat") ? _pick("Scan QR code with WeChat Pay app", "使用微信扫码支付")
                                                          : _pick("Scan QR code with AliPay app", "使用支付宝扫码支付");
}

void AlipayPaymentDialogModel::_startStatusChecking()
{
    // Set before the early return, because tick() does nothing unless polling is on, also when the
    // ticks are driven by hand.
    _polling = true;
    if (_setup.manualTicks)
        return;
    _statusTimer = new QTimer(this);
    _statusTimer->setInterval(pollPeriod);
    connect(_statusTimer, &QTimer::timeout, this, &AlipayPaymentDialogModel::tick);
    _statusTimer->start();
}

void AlipayPaymentDialogModel::_stopStatusChecking()
{
    _polling = false;
    if (_statusTimer) {
        _statusTimer->stop();
        // tick() can get here from the timer's own timeout signal, so the timer is deleted later
        // rather than while it is still emitting.
        _statusTimer->deleteLater();
    }
    _statusTimer = nullptr;
}

void AlipayPaymentDialogModel::tick()
{
    if (!_polling)
        return;
    // The count covers checks that have ended. When each one ends before the next tick, ticks 1 to
    // 60 start checks up to 180 s, and tick 61 at 183 s reports the time-out.
    if (_checkCount < maxChecks) {
        Async::fireAndForget(_checkAndCount());
        return;
    }
    _stopStatusChecking();
    if (!isShown())
        return;
    _statusMessage = _pick("Payment timeout. Please check your payment history.", "支付超时，请检查您的支付记录。");
    _isChecking = false;
    emit changed();
}

QCoro::Task<> AlipayPaymentDialogModel::_checkAndCount()
{
    QPointer<AlipayPaymentDialogModel> self = this;
    auto checkPaymentStatusTask = _checkPaymentStatus();
    co_await std::move(checkPaymentStatusTask);
    // Counted after the check has ended, whatever its result, so the first unpaid answer shows
    // "(0/60)" and the second "(1/60)".
    if (self)
        ++_checkCount;
}

QCoro::Task<> AlipayPaymentDialogModel::_checkPaymentStatus()
{
    QPointer<AlipayPaymentDialogModel> self = this;
    // This copy shares ownership, so the service outlives the request even if the dialog is
    // destroyed meanwhile.
    std::shared_ptr<TarvoService> service = _setup.tarvoService;
    bool answeredPaid = false;
    bool answeredUnpaid = false;
    try {
        const TarvoQueryRequest request{_setup.orderData.outTradeNo};
        const QString token = _setup.token;
        auto queryOrderTask = service->queryOrder(request, token);
        const TarvoQueryResponse answer = co_await std::move(queryOrderTask);
        // An answer without success or without data leaves both flags false, so it changes neither
        // the message nor the paid state.
        if (answer.success && answer.data) {
            answeredPaid = answer.data->paid;
            answeredUnpaid = !answer.data->paid;
        }
    } catch (const std::exception&) {
        // A failed request is not final: the message changes only while polling goes on, and the
        // next tick asks again.
        if (self && !_paid && _polling && isShown()) {
            _statusMessage = _pick("Checking payment status...", "正在检查支付状态...");
            emit changed();
        }
        co_return;
    }
    // A check that was still under way when another one saw the payment, or when the dialog
    // was closed, changes nothing. One still under way at the time-out tick counts when it
    // answers paid: the dialog is still shown and the order is paid.
    if (!self || _paid || !isShown())
        co_return;
    if (answeredUnpaid) {
        // After the time-out an unpaid answer must not replace the time-out message.
        if (_polling) {
            _statusMessage = _pick("Waiting for payment...", "等待支付...") + QStringLiteral(" (%1/%2)").arg(_checkCount).arg(maxChecks);
            emit changed();
        }
        co_return;
    }
    if (!answeredPaid)
        co_return;
    // Set before the first wait on this path, so an overlapping check that also answers paid stops
    // at the guard above and the success handler runs once.
    _paid = true;
    _stopStatusChecking();
    if (!isShown())
        co_return;
    _statusMessage = _pick("Payment successful!", "支付成功！");
    _isChecking = false;
    emit changed();
    // The context and handler are copied out because _setup goes away if the dialog is destroyed
    // during the pause.
    ScreenContext context = _setup.context;
    auto onPaymentSuccess = _setup.onPaymentSuccess;
    if (context.timer) {
        auto waitTask = context.timer->wait(successPause);
        co_await std::move(waitTask);
    }
    // The dialog may have been closed or destroyed during the one-second pause; the handler is
    // then not run.
    if (!self || !isShown() || !onPaymentSuccess)
        co_return;
    auto onPaymentSuccessTask = onPaymentSuccess();
    co_await std::move(onPaymentSuccessTask);
}

void AlipayPaymentDialogModel::close()
{
    _stopStatusChecking();
    // Polling stops on every call, but finished() is emitted only on the first.
    if (!_shown)
        return;
    _shown = false;
    emit finished();
}

void AlipayPaymentDialogModel::copyPaymentLink()
{
    const QString link = _setup.orderData.payUrl.value_or(QString());
    // A link that is present but empty is treated like a missing one.
    if (link.isEmpty()) {
        _setup.context.notify(_pick("Payment URL not available", "支付链接不可用"), NoticeKind::failure);
        return;
    }
    QGuiApplication::clipboard()->setText(link);
    if (isShown())
        _setup.context.notify(_pick("Payment link copied to clipboard", "支付链接已复制到剪贴板"), NoticeKind::neutral);
}

void AlipayPaymentDialogModel::openPaymentUrl()
{
    const QString link = _setup.orderData.payUrl.value_or(QString());
    if (link.isEmpty()) {
        _setup.context.notify(_pick("Payment URL not available", "支付链接不可用"), NoticeKind::failure);
        return;
    }
    // Opening goes through the link policy under its wallet-link kind; a false result is told to
    // the user.
    if (!PaymentLinkPolicy::open(link, PaymentLinkPolicy::Kind::walletLink))
        _setup.context.notify(_pick("Failed to open payment app", "无法打开支付应用"), NoticeKind::failure);
}
