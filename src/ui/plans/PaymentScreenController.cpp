/*
 * Runs the checkout page: it holds the plan, the chosen method and the submission flag, and leaves
 * the rest to the voucher and the three roads, which see it as their PaymentRoadHost. A submission
 * passes through submitPayment(), _submitPayment() and _payBy(): method and token are checked, the
 * voucher is settled, and only then are the amounts collected and given to the road. The view
 * learns of changes through changed(), the notifier of every property but appState. Work started
 * with Async::fireAndForget may outlast the page, so a coroutine has to test for it after an await
 * before using members.
 */
#include "ui/plans/PaymentScreenController.h"

#include "base/Async.h"
#include "base/LocalizedError.h"
#include "providers/account/AuthProvider.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/state/ServiceDefaults.h"

#include <QJSValue>

// The voucher and the roads are built with references to this page or _clients, so _clients has to
// stay declared before them: it is then built first and destroyed after them.
PaymentScreenController::PaymentScreenController(QObject* parent)
    : QObject(parent), _voucher(*this, _clients), _orderRoad(*this, _clients), _cardRoad(*this, ServiceDefaults::stripe()),
      _usdtRoad(*this, _clients)
{
}

PaymentScreenController::~PaymentScreenController() = default;

void PaymentScreenController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
    // The plan name and the method labels follow the language of the context made from the app
    // state, so they are read again too.
    emit changed();
}

void PaymentScreenController::setPlanValue(const QVariant& plan)
{
    // A script object from QML can arrive wrapped in a QJSValue; it is unwrapped first, since
    // toMap() on the wrapper itself would not give the plan's fields.
    if (plan.metaType() == QMetaType::fromType<QJSValue>())
        setPlan(plan.value<QJSValue>().toVariant().toMap());
    else
        setPlan(plan.toMap());
}

void PaymentScreenController::setPlan(const QVariantMap& plan)
{
    _plan = plan;
    // Set before changed() goes out, so the view reads the new price and the dropped discount
    // together.
    _voucher.setFullPrice(plan.value(QStringLiteral("price")).toDouble());
    emit changed();
}

ScreenContext PaymentScreenController::paymentContext()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

QString PaymentScreenController::_pick(const char* english, const char* chinese)
{
    return paymentContext().pick(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

std::optional<QString> PaymentScreenController::paymentToken() const
{
    if (_seams.token)
        return _seams.token();
    // Without an app state there is no token, which _submitPayment() reports as not being signed
    // in.
    return _appState ? _appState->authProvider()->token() : std::nullopt;
}

// With neither a seam nor an app state this finishes at once. No member is used after the await,
// which lets refreshUserAndClose() leave it running while the page closes.
QCoro::Task<> PaymentScreenController::refreshUser()
{
    if (_seams.refreshUser) {
        auto refreshUserTask = _seams.refreshUser();
        co_await std::move(refreshUserTask);
    } else if (_appState) {
        auto refreshUserTask = _appState->authProvider()->refreshUser();
        co_await std::move(refreshUserTask);
    }
}

QString PaymentScreenController::planName() const
{
    const QString nameCn = _plan.value(QStringLiteral("nameCn")).toString();
    // The cast is needed because paymentContext() is not const; nothing of the page is changed. A
    // Chinese view still gets the plain name when nameCn is empty.
    const bool chinese = const_cast<PaymentScreenController*>(this)->paymentContext().chinese();
    return chinese && !nameCn.isEmpty() ? nameCn : _plan.value(QStringLiteral("name")).toString();
}

QString PaymentScreenController::priceText() const
{
    return _dollars(_plan.value(QStringLiteral("price")).toDouble());
}

void PaymentScreenController::setVoucherCode(const QString& code)
{
    // Signalling only on a real change keeps a text field that writes its own value back from
    // setting off another round of updates.
    if (_voucher.setCode(code))
        emit changed();
}

void PaymentScreenController::setNotes(const QString& notes)
{
    if (_notes == notes)
        return;
    _notes = notes;
    emit changed();
}

QVariantList PaymentScreenController::paymentMethods() const
{
    auto* self = const_cast<PaymentScreenController*>(this);
    // These values have to agree with the known list in selectPaymentMethod() and the branches of
    // _payBy().
    return {
        QVariantMap{{"value", "alipay"}, {"label", self->_pick("AliPay", "支付宝")}},
        QVariantMap{{"value", "wechat"}, {"label", self->_pick("WeChat Pay", "微信支付")}},
        QVariantMap{{"value", "stripe"}, {"label", self->_pick("Bank Card Payment", "银行卡支付")}},
        QVariantMap{{"value", "usdt"}, {"label", self->_pick("USDT Payment", "USDT 支付")}},
    };
}

void PaymentScreenController::selectPaymentMethod(const QString& value)
{
    static const QStringList known{"alipay", "wechat", "stripe", "usdt"};
    // An unknown value leaves the earlier choice standing. _payBy() relies on this check, as it
    // sends whatever it does not recognise to USDT.
    if (!known.contains(value))
        return;
    _selectedPaymentMethod = value;
    emit changed();
    if (value != QLatin1String("usdt"))
        return;
    if (_usdtRoad.needsSettings())
        Async::fireAndForget(_loadUsdtSettings());
    // The card states the amount to send: a code typed and not applied is checked first.
    if (!_voucher.isSettled() && !_voucher.isValidating())
        applyVoucher();
}

void PaymentScreenController::applyVoucher()
{
    // A press during a running check is dropped, not queued.
    if (isValidatingVoucher())
        return;
    Async::fireAndForget(_applyVoucher());
}

QCoro::Task<> PaymentScreenController::_applyVoucher()
{
    return _voucher.apply();
}

void PaymentScreenController::submitPayment()
{
    if (!canSubmit())
        return;
    Async::fireAndForget(_submitPayment());
}

QCoro::Task<> PaymentScreenController::_submitPayment()
{
    const ScreenContext context = paymentContext();
    // This refusal and the next come before _isProcessing is set, so they can return with nothing
    // to undo.
    if (!_selectedPaymentMethod) {
        context.notify(context.pick("Please select a payment method", "请选择支付方式"), NoticeKind::failure);
        co_return;
    }
    const std::optional<QString> token = paymentToken();
    if (!token) {
        context.notify(context.pick("Please login to continue", "请登录以继续"), NoticeKind::failure);
        co_return;
    }
    _clients.ensure();
    QPointer<PaymentScreenController> self = this;
    // Read before settle(), which may change the answer. With a $20 plan and an unchecked code
    // worth $5, this is false; settle() then brings the total to $15, and _stopForUsdtAmount()
    // halts a USDT submission so that the user sees $15 first.
    const bool amountStoodAtPress = _voucher.isSettled();
    // Set before the first await, so that canSubmit() turns a second press away while the voucher
    // is checked.
    _isProcessing = true;
    emit changed();
    // The order carries the total the summary shows: a typed code is checked first.
    auto voucherTask = _voucher.settle();
    const bool voucherSettled = co_await std::move(voucherTask);
    if (!self || !context.isAlive())
        co_return;
    // A failed voucher ends the test at once, so the user gets the voucher's message alone and not
    // a USDT amount as well.
    if (!voucherSettled || _stopForUsdtAmount(amountStoodAtPress, context)) {
        _isProcessing = false;
        emit changed();
        co_return;
    }
    QString failure;
    bool failed = false;
    // The handler only records the failure, because the page may have gone while the road ran; the
    // test below comes before any notice or member use, for success and failure alike.
    try {
        auto paymentTask = _payBy(*_selectedPaymentMethod, *token);
        co_await std::move(paymentTask);
    } catch (const std::exception& error) {
        failed = true;
        failure = LocalizedError::textOf(error, context.chinese());
    }
    if (!self || !context.isAlive())
        co_return;
    if (failed)
        context.notify(context.pick("Payment failed", "支付失败") + QStringLiteral(": ") + failure, NoticeKind::failure);
    // This alone does not reopen Submit: canSubmit() also asks whether the card road is still
    // processing.
    _isProcessing = false;
    emit changed();
}

// Not a coroutine: it picks a road and returns its task. The references are needed only during the
// call, since the methods below take their strings by value; the user may therefore choose another
// method while the road runs.
QCoro::Task<> PaymentScreenController::_payBy(const QString& method, const QString& token)
{
    if (method == QLatin1String("alipay") || method == QLatin1String("wechat"))
        return _processTarvoPayment(method, token);
    if (method == QLatin1String("stripe"))
        return _processStripePayment(token);
    return _processUsdtPayment(token);
}

PaymentCheckout PaymentScreenController::_checkout() const
{
    // Collected when the road starts, after the voucher was settled, so the discount and total are
    // those of the finished check. The id passes through a 64-bit integer, so a script number 42.0
    // is sent as "42".
    return {QString::number(_plan.value(QStringLiteral("id")).toLongLong()), originalAmount(), _voucher.trimmedCode(),
            discountAmount(), finalAmount()};
}

UsdtPaymentRoad::AmountToSend PaymentScreenController::_usdtAmountToSend() const
{
    // The amount is withheld while the field's code has no answer; the flag tells a check under
    // way from one not started.
    if (!_voucher.isSettled())
        return {std::nullopt, _voucher.isValidating()};
    return {finalAmount(), false};
}

bool PaymentScreenController::_stopForUsdtAmount(bool amountStoodAtPress, const ScreenContext& context)
{
    // The method is read now, not at the press, because it may have changed while the voucher was
    // checked.
    if (amountStoodAtPress || _selectedPaymentMethod != QStringLiteral("usdt"))
        return false;
    const QString amount = UsdtPaymentRoad::amountText(_usdtAmountToSend(), context.chinese());
    context.notify(context.pick(QStringLiteral("The amount to send is %1: check it, then submit the receipt").arg(amount),
                                QStringLiteral("需发送的金额为 %1，请核对后再提交收据").arg(amount)),
                   NoticeKind::warning);
    return true;
}

void PaymentScreenController::closeWithSuccess()
{
    if (_closed)
        return;
    // Set before the signal, so a handler that calls back into the page cannot make it close
    // twice.
    _closed = true;
    emit closeRequested(true);
}

void PaymentScreenController::refreshUserAndClose()
{
    // Started but not awaited: the page closes without waiting for the user's data.
    Async::fireAndForget(refreshUser());
    closeWithSuccess();
}

QCoro::Task<> PaymentScreenController::_processTarvoPayment(QString paymentType, QString token)
{
    return _orderRoad.pay(_checkout(), std::move(paymentType), std::move(token), _seams.manualOrderTicks);
}

DialogRequest PaymentScreenController::orderDialogRequest(AlipayPaymentDialogModel* model)
{
    return OrderChannelPaymentRoad::dialogRequest(model);
}

QCoro::Task<> PaymentScreenController::_processStripePayment(QString token)
{
    return _cardRoad.pay(_checkout(), std::move(token));
}

void PaymentScreenController::_handleStripeStatus(StripePaymentStatus status)
{
    _cardRoad.handleStatus(status);
}

void PaymentScreenController::cancelStripePayment()
{
    _cardRoad.cancel();
}

QCoro::Task<> PaymentScreenController::_loadUsdtSettings()
{
    return _usdtRoad.loadSettings();
}

QString PaymentScreenController::usdtInstructions(std::optional<double> amount, const QString& network, bool chinese)
{
    return UsdtPaymentRoad::instructions(amount, network, chinese);
}

void PaymentScreenController::copyWalletAddress()
{
    _usdtRoad.copyWalletAddress();
}

void PaymentScreenController::setReceiptPicker(ReceiptPicker picker)
{
    UsdtPaymentRoad::setReceiptPicker(std::move(picker));
}

void PaymentScreenController::pickReceiptImage()
{
    _usdtRoad.pickReceiptImage();
}

void PaymentScreenController::useReceiptFile(const QString& fileUrlOrPath)
{
    _usdtRoad.useReceiptFile(fileUrlOrPath);
}

QCoro::Task<> PaymentScreenController::_processUsdtPayment(QString token)
{
    // The notes are read here, after the voucher check, so edits made while it ran are included.
    return _usdtRoad.pay(_checkout(), _notes, std::move(token));
}
