#include "ui/plans/PaymentScreenController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/payment/PaymentReceiptRequest.h"
#include "models/payment/TarvoOrderRequest.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "providers/account/AuthProvider.h"
#include "services/backend/HttpExchange.h"
#include "services/payment/PaymentClientException.h"
#include "services/payment/PaymentService.h"
#include "services/payment/StripeService.h"
#include "services/payment/TarvoService.h"
#include "services/payment/VoucherService.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/plans/PaymentLinkPolicy.h"
#include "ui/state/ServiceDefaults.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSValue>
#include <QNetworkAccessManager>
#include <QUrl>

namespace {

QString paymentScreenErrorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

std::shared_ptr<QNetworkAccessManager> paymentScreenClient()
{
    return std::shared_ptr<QNetworkAccessManager>(HttpExchange::newClient());
}

PaymentScreenController::ReceiptPicker& paymentScreenReceiptPicker()
{
    static PaymentScreenController::ReceiptPicker picker;
    return picker;
}

QCoro::Task<> paymentScreenNothing()
{
    co_return;
}

} // namespace

PaymentScreenController::PaymentScreenController(QObject* parent)
    : QObject(parent), _stripeService(ServiceDefaults::stripe())
{
}

PaymentScreenController::~PaymentScreenController()
{
    disconnect(_stripeStatusSubscription);
    _stripeService.stopPolling();
    if (_orderDialog)
        _orderDialog->close();
}

AlipayPaymentDialogModel* PaymentScreenController::orderDialog() const
{
    return _orderDialog.data();
}

void PaymentScreenController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
    emit changed();
}

void PaymentScreenController::setPlanValue(const QVariant& plan)
{
    if (plan.metaType() == QMetaType::fromType<QJSValue>())
        setPlan(plan.value<QJSValue>().toVariant().toMap());
    else
        setPlan(plan.toMap());
}

void PaymentScreenController::setPlan(const QVariantMap& plan)
{
    _plan = plan;
    _originalAmount = plan.value(QStringLiteral("price")).toDouble();
    _discountAmount = 0;
    _finalAmount = _originalAmount;
    emit changed();
}

void PaymentScreenController::_ensureClients()
{
    if (_voucherService)
        return;
    const QString baseUrl = HttpExchange::firstDomain() + QStringLiteral("/quorviaadmin/admin");
    _paymentService = std::make_unique<PaymentService>(baseUrl, paymentScreenClient());
    _tarvoService = std::make_shared<TarvoService>(baseUrl, paymentScreenClient());
    _voucherService = std::make_unique<VoucherService>(baseUrl);
}

ScreenContext PaymentScreenController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

QString PaymentScreenController::_pick(const char* english, const char* chinese)
{
    return _context().pick(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

std::optional<QString> PaymentScreenController::_token() const
{
    if (_seams.token)
        return _seams.token();
    return _appState ? _appState->authProvider()->token() : std::nullopt;
}

std::optional<QString> PaymentScreenController::_trimmedVoucher() const
{
    const QString code = _voucherCode.trimmed();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

QCoro::Task<> PaymentScreenController::_refreshUser()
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
    const bool chinese = _seams.context ? const_cast<PaymentScreenController*>(this)->_context().chinese()
                                        : ScreenContext::forView(const_cast<PaymentScreenController*>(this), _appState).chinese();
    return chinese && !nameCn.isEmpty() ? nameCn : _plan.value(QStringLiteral("name")).toString();
}

QString PaymentScreenController::priceText() const
{
    return _dollars(_plan.value(QStringLiteral("price")).toDouble());
}

void PaymentScreenController::setVoucherCode(const QString& code)
{
    if (_voucherCode == code)
        return;
    _voucherCode = code;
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
    if (!known.contains(value))
        return;
    _selectedPaymentMethod = value;
    emit changed();
    if (value == QLatin1String("usdt") && !_usdtSettings && !_isLoadingUsdtSettings)
        Async::fireAndForget(_loadUsdtSettings());
}

void PaymentScreenController::applyVoucher()
{
    if (_isValidatingVoucher)
        return;
    Async::fireAndForget(_applyVoucher());
}

QCoro::Task<> PaymentScreenController::_applyVoucher()
{
    const ScreenContext context = _context();
    const QString code = _voucherCode.trimmed();
    if (code.isEmpty()) {
        context.notify(context.pick("Please enter a voucher code", "请输入优惠券代码"), NoticeKind::failure);
        co_return;
    }
    if (!(_originalAmount > 0)) {
        context.notify(context.pick("Please wait for plan details to load", "请等待计划详情加载"), NoticeKind::failure);
        co_return;
    }
    _isValidatingVoucher = true;
    emit changed();
    const std::optional<QString> token = _token();
    if (!token || token->isEmpty()) {
        context.notify(context.pick("Please login to continue", "请登录以继续"), NoticeKind::failure);
        _isValidatingVoucher = false;
        emit changed();
        co_return;
    }
    _ensureClients();
    QPointer<PaymentScreenController> self = this;
    const double fullPrice = _originalAmount;
    std::optional<VoucherValidationResponse> answer;
    QString failure;
    try {
        auto validateVoucherTask = _voucherService->validateVoucher(code, *token, fullPrice);
        answer = co_await std::move(validateVoucherTask);
    } catch (const std::exception& error) {
        failure = paymentScreenErrorText(error);
    }
    if (!self || !context.isAlive())
        co_return;
    if (answer && answer->success && answer->valid) {
        _discountAmount = answer->discountAmount;
        _finalAmount = answer->finalAmount;
        const QString discount = QString::number(_discountAmount, 'f', 2);
        const QString total = QString::number(_finalAmount, 'f', 2);
        context.notify(context.pick(QStringLiteral("Voucher valid! Discount: $%1, Final amount: $%2").arg(discount, total),
                                    QStringLiteral("优惠券有效！折扣: $%1, 最终金额: $%2").arg(discount, total)),
                       NoticeKind::success, Millis(3000));
    } else {
        context.notify(answer ? answer->message
                              : context.pick("Failed to validate voucher", "验证优惠券失败") + QStringLiteral(": ") + failure,
                       NoticeKind::failure);
        _discountAmount = 0;
        _finalAmount = _originalAmount;
    }
    _isValidatingVoucher = false;
    emit changed();
}

void PaymentScreenController::submitPayment()
{
    if (!canSubmit())
        return;
    Async::fireAndForget(_submitPayment());
}

QCoro::Task<> PaymentScreenController::_submitPayment()
{
    const ScreenContext context = _context();
    if (!_selectedPaymentMethod) {
        context.notify(context.pick("Please select a payment method", "请选择支付方式"), NoticeKind::failure);
        co_return;
    }
    const std::optional<QString> token = _token();
    if (!token) {
        context.notify(context.pick("Please login to continue", "请登录以继续"), NoticeKind::failure);
        co_return;
    }
    _ensureClients();
    QPointer<PaymentScreenController> self = this;
    _isProcessing = true;
    emit changed();
    const QString method = *_selectedPaymentMethod;
    QString failure;
    bool failed = false;
    try {
        if (method == QLatin1String("alipay") || method == QLatin1String("wechat")) {
            auto processTarvoPaymentTask = _processTarvoPayment(method, *token);
            co_await std::move(processTarvoPaymentTask);
        } else if (method == QLatin1String("stripe")) {
            auto processStripePaymentTask = _processStripePayment(*token);
            co_await std::move(processStripePaymentTask);
        } else {
            auto processUsdtPaymentTask = _processUsdtPayment(*token);
            co_await std::move(processUsdtPaymentTask);
        }
    } catch (const std::exception& error) {
        failed = true;
        failure = paymentScreenErrorText(error);
    }
    if (!self || !context.isAlive())
        co_return;
    if (failed)
        context.notify(context.pick("Payment failed", "支付失败") + QStringLiteral(": ") + failure, NoticeKind::failure);
    _isProcessing = false;
    emit changed();
}

void PaymentScreenController::_finishWithSuccess()
{
    if (_closed)
        return;
    _closed = true;
    emit closeRequested(true);
}

// ---- order channel ----

QCoro::Task<> PaymentScreenController::_processTarvoPayment(QString paymentType, QString token)
{
    const ScreenContext context = _context();
    const TarvoOrderRequest request{QString::number(_plan.value(QStringLiteral("id")).toLongLong()), _originalAmount,
                                    _trimmedVoucher(), _discountAmount, paymentType};
    std::shared_ptr<TarvoService> service = _tarvoService;
    QPointer<PaymentScreenController> self = this;
    auto createOrderTask = service->createOrder(request, token);
    const TarvoOrderResponse answer = co_await std::move(createOrderTask);
    if (!answer.success || !answer.data)
        throw PaymentClientException(answer.message);
    if (!self || !context.isAlive())
        co_return;

    AlipayPaymentDialogModel::Setup setup;
    setup.orderData = *answer.data;
    setup.token = token;
    setup.paymentType = paymentType;
    setup.tarvoService = service;
    setup.context = context;
    setup.manualTicks = _seams.manualOrderTicks;
    setup.onPaymentSuccess = [self, context] { return self ? self->_onOrderPaid(context) : paymentScreenNothing(); };
    auto* dialog = new AlipayPaymentDialogModel(std::move(setup), this);
    _orderDialog = dialog;
    emit changed();
    const DialogRequest dialogRequest = orderDialogRequest(dialog);
    auto openTask = context.dialogs->open(dialogRequest);
    co_await std::move(openTask);
    // The window may have gone while the dialog was open (the exit destroys it with the loop
    // still running); the dialog's model went with the screen.
    if (!self)
        co_return;
    // However the dialog went, its polling ends with it.
    if (dialog == _orderDialog.data()) {
        _orderDialog->close();
        _orderDialog->deleteLater();
        _orderDialog = nullptr;
    }
}

DialogRequest PaymentScreenController::orderDialogRequest(AlipayPaymentDialogModel* model)
{
    DialogRequest request;
    request.view = QStringLiteral("AlipayPaymentDialog");
    request.properties = {{"model", QVariant::fromValue<QObject*>(model)}};
    request.dismissible = false;
    return request;
}

QCoro::Task<> PaymentScreenController::_onOrderPaid(ScreenContext context)
{
    QPointer<PaymentScreenController> self = this;
    if (_orderDialog)
        _orderDialog->close();
    context.notify(context.pick("Payment successful!", "支付成功！"), NoticeKind::success);
    if (!context.isAlive())
        co_return;
    auto refreshUserTask = _refreshUser();
    co_await std::move(refreshUserTask);
    if (self && context.isAlive())
        _finishWithSuccess();
}

// ---- card checkout ----

QCoro::Task<> PaymentScreenController::_processStripePayment(QString token)
{
    const ScreenContext context = _context();
    QPointer<PaymentScreenController> self = this;
    _isStripeProcessing = true;
    _stripeStatusMessage = context.pick("Creating payment session...", "正在创建支付会话...");
    emit changed();
    try {
        const QString planId = QString::number(_plan.value(QStringLiteral("id")).toLongLong());
        const std::optional<QString> voucher = _trimmedVoucher();
        const double discount = _discountAmount;
        const double total = _finalAmount;
        auto creating = _stripeService.createPaymentIntent(planId, token, voucher, discount, total);
        const PaymentIntentResponse answer = co_await std::move(creating);
        if (!self)
            co_return;
        if (!answer.success) {
            context.notify(answer.message.value_or(context.pick("Failed to create payment session", "创建支付会话失败")),
                           NoticeKind::failure);
            _clearStripe();
            co_return;
        }
        if (!answer.data || !answer.data->checkoutUrl) {
            context.notify(context.pick("Failed to get checkout URL", "获取结账URL失败"), NoticeKind::failure);
            _clearStripe();
            co_return;
        }
        _stripeStatusMessage = context.pick("Opening Stripe Checkout...", "正在打开 Stripe 收银台...");
        emit changed();
        disconnect(_stripeStatusSubscription);
        _stripeStatusSubscription = connect(&_stripeService, &StripeService::statusStream, this,
                                            &PaymentScreenController::_handleStripeStatus);
        const QString checkoutUrl = *answer.data->checkoutUrl;
        // The checkout client opens only an https page with a host; anything else is refused
        // before the system's launcher is asked.
        const QString refusal = PaymentLinkPolicy::refusalReason(checkoutUrl, PaymentLinkPolicy::Kind::checkoutPage);
        if (!refusal.isEmpty()) {
            Console::print(QStringLiteral("[PaymentScreen] The checkout address was refused: ") + refusal);
            context.notify(context.pick("The payment page could not be opened: its address was refused",
                                        "无法打开支付页面：支付地址被拒绝"),
                           NoticeKind::failure);
            _clearStripe();
            co_return;
        }
        auto openCheckoutTask = _stripeService.openCheckout(checkoutUrl);
        const bool opened = co_await std::move(openCheckoutTask);
        if (!self)
            co_return;
        if (!opened) {
            context.notify(context.pick("Could not open browser", "无法打开浏览器"), NoticeKind::failure);
            _clearStripe();
            co_return;
        }
        _stripeStatusMessage = context.pick("Waiting for payment...", "等待支付...") + QStringLiteral("\n\n") +
                               context.pick("Please complete the payment in your browser", "请在浏览器中完成支付");
        emit changed();
        if (answer.data->paymentIntentId)
            _stripeService.startPollingForPayment(*answer.data->paymentIntentId, answer.data->sessionId, token);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        context.notify(context.pick("Stripe payment error", "Stripe支付错误") + QStringLiteral(": ") +
                           paymentScreenErrorText(error),
                       NoticeKind::failure);
        _clearStripe();
    }
}

void PaymentScreenController::_handleStripeStatus(StripePaymentStatus status)
{
    const ScreenContext context = _context();
    switch (status) {
    case StripePaymentStatus::waitingForPayment:
        _stripeStatusMessage = context.pick("Waiting for payment confirmation", "等待支付确认") + QStringLiteral("\n\n") +
                               context.pick("Please complete the payment in your browser", "请在浏览器中完成支付");
        emit changed();
        break;
    case StripePaymentStatus::paymentSucceeded:
        _clearStripe();
        if (_closed)
            break;
        context.notify(context.pick("Payment successful!", "支付成功！"), NoticeKind::success);
        if (context.isAlive()) {
            Async::fireAndForget(_refreshUser());
            _finishWithSuccess();
        }
        break;
    case StripePaymentStatus::paymentFailed:
        _clearStripe();
        context.notify(context.pick("Payment failed", "支付失败"), NoticeKind::failure);
        break;
    case StripePaymentStatus::timeout:
        _clearStripe();
        context.notify(context.pick("Payment timed out", "支付超时"), NoticeKind::failure);
        break;
    case StripePaymentStatus::checkoutOpened:
        break;
    }
}

void PaymentScreenController::cancelStripePayment()
{
    _stripeService.stopPolling();
    disconnect(_stripeStatusSubscription);
    _clearStripe();
}

void PaymentScreenController::_clearStripe()
{
    _isStripeProcessing = false;
    _stripeStatusMessage.reset();
    emit changed();
}

// ---- USDT ----

QCoro::Task<> PaymentScreenController::_loadUsdtSettings()
{
    _ensureClients();
    const ScreenContext context = _context();
    QPointer<PaymentScreenController> self = this;
    _isLoadingUsdtSettings = true;
    try {
        auto getUsdtSettingsTask = _paymentService->getUsdtSettings();
        const UsdtSettingsResponse answer = co_await std::move(getUsdtSettingsTask);
        if (!self)
            co_return;
        if (answer.success && answer.data)
            _usdtSettings = answer.data;
        else if (context.isAlive())
            context.notify(answer.message, NoticeKind::failure);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        if (context.isAlive())
            context.notify(context.pick("Failed to load USDT settings", "加载USDT设置失败") + QStringLiteral(": ") +
                               paymentScreenErrorText(error),
                           NoticeKind::failure);
    }
    _isLoadingUsdtSettings = false;
    emit changed();
}

QVariantMap PaymentScreenController::usdtCard() const
{
    if (!_usdtSettings)
        return {{"visible", false}};
    auto* self = const_cast<PaymentScreenController*>(this);
    const bool chinese = self->_context().chinese();
    const QString qrUrl = _usdtSettings->qrCodeUrl.value_or(QString());
    return {
        {"visible", true},
        {"amount", QString::number(_finalAmount, 'f', 2) + QStringLiteral(" USDT")},
        {"network", _usdtSettings->network},
        {"walletAddress", _usdtSettings->walletAddress},
        {"hasQrImage", !qrUrl.isEmpty()},
        // An image address that is not https is drawn as an image that failed to load.
        {"qrImageUrl", PaymentLinkPolicy::isAllowed(qrUrl, PaymentLinkPolicy::Kind::qrImage) ? qrUrl : QString()},
        {"instructions", usdtInstructions(_finalAmount, _usdtSettings->network, chinese)},
    };
}

QString PaymentScreenController::usdtInstructions(double amount, const QString& network, bool chinese)
{
    const QString money = QString::number(amount, 'f', 2);
    if (chinese) {
        return QStringList{QStringLiteral("1. 打开您的 USDT 钱包应用"), QStringLiteral("2. 发送准确的 %1 USDT 到上述地址").arg(money),
                           QStringLiteral("3. 确保选择 %1 网络").arg(network), QStringLiteral("4. 付款后，在下方上传交易截图"),
                           QStringLiteral("5. 等待管理员审核（通常在24小时内）")}
            .join('\n');
    }
    return QStringList{QStringLiteral("1. Open your USDT wallet app"),
                       QStringLiteral("2. Send exactly %1 USDT to the address above").arg(money),
                       QStringLiteral("3. Make sure to select %1 network").arg(network),
                       QStringLiteral("4. After payment, upload the transaction screenshot below"),
                       QStringLiteral("5. Wait for admin approval (usually within 24 hours)")}
        .join('\n');
}

void PaymentScreenController::copyWalletAddress()
{
    if (!_usdtSettings)
        return;
    QGuiApplication::clipboard()->setText(_usdtSettings->walletAddress);
    const ScreenContext context = _context();
    if (context.isAlive())
        context.notify(context.pick("Wallet address copied to clipboard", "钱包地址已复制到剪贴板"), NoticeKind::neutral);
}

void PaymentScreenController::setReceiptPicker(ReceiptPicker picker)
{
    paymentScreenReceiptPicker() = std::move(picker);
}

void PaymentScreenController::pickReceiptImage()
{
    if (paymentScreenReceiptPicker())
        useReceiptFile(paymentScreenReceiptPicker()());
}

void PaymentScreenController::useReceiptFile(const QString& fileUrlOrPath)
{
    if (fileUrlOrPath.isEmpty())
        return;
    const ScreenContext context = _context();
    const QUrl url(fileUrlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : fileUrlOrPath;
    const QString failurePrefix = context.pick("Failed to pick image", "选择图片失败") + QStringLiteral(": ");
    const QFileInfo info(path);
    // Checked before the file is read whole: the upload carries it in one request.
    if (info.size() > maxReceiptBytes) {
        context.notify(failurePrefix + context.pick("The image is larger than 10 MB", "图片超过 10 MB"), NoticeKind::failure);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        context.notify(failurePrefix + file.errorString(), NoticeKind::failure);
        return;
    }
    const QByteArray bytes = file.read(maxReceiptBytes + 1);
    if (bytes.size() > maxReceiptBytes) {
        context.notify(failurePrefix + context.pick("The image is larger than 10 MB", "图片超过 10 MB"), NoticeKind::failure);
        return;
    }
    _receiptImage = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
    _receiptImageBase64 = QString::fromLatin1(bytes.toBase64());
    emit changed();
}

QCoro::Task<> PaymentScreenController::_processUsdtPayment(QString token)
{
    const ScreenContext context = _context();
    if (!_receiptImageBase64) {
        context.notify(context.pick("Please upload payment receipt", "请上传付款收据"), NoticeKind::failure);
        co_return;
    }
    PaymentReceiptRequest request;
    request.planId = QString::number(_plan.value(QStringLiteral("id")).toLongLong());
    request.amount = _originalAmount;
    request.finalAmount = _finalAmount;
    request.voucherCode = _trimmedVoucher();
    request.discountAmount = _discountAmount;
    request.receiptImageBase64 = *_receiptImageBase64;
    request.notes = _notes.trimmed();
    QPointer<PaymentScreenController> self = this;
    auto submitPaymentReceiptTask = _paymentService->submitPaymentReceipt(request, token);
    const PaymentReceiptResponse answer = co_await std::move(submitPaymentReceiptTask);
    if (!answer.success)
        throw PaymentClientException(answer.message);
    context.notify(context.pick("Payment receipt submitted for review", "付款收据已提交审核"), NoticeKind::success);
    if (self && context.isAlive()) {
        Async::fireAndForget(_refreshUser());
        _finishWithSuccess();
    }
}
