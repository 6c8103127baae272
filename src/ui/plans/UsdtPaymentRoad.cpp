/*
 * Takes a USDT payment from wallet settings to a submitted receipt. loadSettings fills _settings,
 * without which the card stays hidden and there is no address to copy; useReceiptFile fills the
 * receipt, without which pay refuses to send. Changes to either are announced through the host's
 * paymentStateChanged. Notices go through a ScreenContext taken from the host, and a refused
 * submission leaves pay as an exception for its caller.
 */
#include "ui/plans/UsdtPaymentRoad.h"

#include "base/LocalizedError.h"
#include "base/SafeFolder.h"
#include "models/payment/PaymentReceiptRequest.h"
#include "services/payment/PaymentClientException.h"
#include "services/payment/PaymentService.h"
#include "ui/plans/PaymentClients.h"
#include "ui/plans/PaymentLinkPolicy.h"
#include "ui/plans/PaymentRoadHost.h"

#include <QClipboard>
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QUrl>

namespace {

UsdtPaymentRoad::ReceiptPicker& usdtReceiptPicker()
{
    // One picker serves the whole process, created on first use. It is empty until
    // setReceiptPicker gives it a function.
    static UsdtPaymentRoad::ReceiptPicker picker;
    return picker;
}

} // namespace

UsdtPaymentRoad::UsdtPaymentRoad(PaymentRoadHost& host, PaymentClients& clients) : _host(host), _clients(clients) {}

QCoro::Task<> UsdtPaymentRoad::loadSettings()
{
    // Taken before the wait, so the later notices can be given without going through the host
    // again.
    const ScreenContext context = _host.paymentContext();
    QPointer<UsdtPaymentRoad> self = this;
    _isLoadingSettings = true;
    try {
        auto getUsdtSettingsTask = _clients.payment().getUsdtSettings();
        const UsdtSettingsResponse answer = co_await std::move(getUsdtSettingsTask);
        // Checked here and again in the catch, because both a result and an exception arrive after
        // the wait, when this object may be gone.
        if (!self)
            co_return;
        // Success without data counts as a failure. The settings are replaced only by a complete
        // answer, so a failed reload keeps the earlier ones.
        if (answer.success && answer.data)
            _settings = answer.data;
        else if (context.isAlive())
            context.notify(answer.message, NoticeKind::failure);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        if (context.isAlive())
            context.notify(context.pick("Failed to load USDT settings", "加载USDT设置失败") + QStringLiteral(": ") +
                               LocalizedError::textOf(error, context.chinese()),
                           NoticeKind::failure);
    }
    // Reached after success and failure alike, so the loading flag does not stay set when the
    // request fails.
    _isLoadingSettings = false;
    _host.paymentStateChanged();
}

QVariantMap UsdtPaymentRoad::card(const AmountToSend& toSend) const
{
    if (!_settings)
        return {{"visible", false}};
    const bool chinese = _host.paymentContext().chinese();
    // A missing address becomes an empty text, which turns hasQrImage off. That flag tells only
    // whether an address was given, not whether the policy lets it be shown.
    const QString qrUrl = _settings->qrCodeUrl.value_or(QString());
    return {
        {"visible", true},
        {"amount", amountText(toSend, chinese)},
        {"amountKnown", toSend.amount.has_value()},
        {"network", _settings->network},
        {"walletAddress", _settings->walletAddress},
        {"hasQrImage", !qrUrl.isEmpty()},
        // An image address that is not https is drawn as an image that failed to load.
        {"qrImageUrl", PaymentLinkPolicy::isAllowed(qrUrl, PaymentLinkPolicy::Kind::qrImage) ? qrUrl : QString()},
        {"instructions", instructions(toSend.amount, _settings->network, chinese)},
    };
}

// A known amount wins even while a voucher is being checked. It has two decimals, so 12.5 reads
// "12.50 USDT"; without an amount the text says what is being waited for.
QString UsdtPaymentRoad::amountText(const AmountToSend& toSend, bool chinese)
{
    if (toSend.amount)
        return QString::number(*toSend.amount, 'f', 2) + QStringLiteral(" USDT");
    if (toSend.checkingVoucher)
        return chinese ? QStringLiteral("正在验证优惠券…") : QStringLiteral("Checking the voucher…");
    return chinese ? QStringLiteral("请先应用优惠券码") : QStringLiteral("Apply the voucher code first");
}

QString UsdtPaymentRoad::instructions(std::optional<double> amount, const QString& network, bool chinese)
{
    // Formatted as in amountText, so step 2 and the amount on the card show the same digits. With
    // no amount, step 2 names no sum and the user is not told to send a wrong one.
    const QString money = amount ? QString::number(*amount, 'f', 2) : QString();
    if (chinese) {
        return QStringList{QStringLiteral("1. 打开您的 USDT 钱包应用"),
                           amount ? QStringLiteral("2. 发送准确的 %1 USDT 到上述地址").arg(money)
                                  : QStringLiteral("2. 优惠券码验证后，上方将显示需发送的准确金额"),
                           QStringLiteral("3. 确保选择 %1 网络").arg(network), QStringLiteral("4. 付款后，在下方上传交易截图"),
                           QStringLiteral("5. 等待管理员审核（通常在24小时内）")}
            .join('\n');
    }
    return QStringList{QStringLiteral("1. Open your USDT wallet app"),
                       amount ? QStringLiteral("2. Send exactly %1 USDT to the address above").arg(money)
                              : QStringLiteral("2. The exact amount to send shows above once the voucher code is checked"),
                       QStringLiteral("3. Make sure to select %1 network").arg(network),
                       QStringLiteral("4. After payment, upload the transaction screenshot below"),
                       QStringLiteral("5. Wait for admin approval (usually within 24 hours)")}
        .join('\n');
}

void UsdtPaymentRoad::copyWalletAddress()
{
    if (!_settings)
        return;
    QGuiApplication::clipboard()->setText(_settings->walletAddress);
    // The address is on the clipboard by now; only the notice depends on the screen still being
    // there.
    const ScreenContext context = _host.paymentContext();
    if (context.isAlive())
        context.notify(context.pick("Wallet address copied to clipboard", "钱包地址已复制到剪贴板"), NoticeKind::neutral);
}

namespace {
// The preview shows the very bytes the checked read gave, as a data address: never the file
// again by its name, which a program of the user may have changed since.
QString previewOf(const QByteArray& bytes, const QString& base64)
{
    // The data has to be set before the buffer is opened, since QBuffer ignores setData while it
    // is open.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is detected from the bytes, not from a file extension: JPEG content gives
    // "data:image/jpeg;base64,". Content that is not recognised gives an empty format and is
    // labelled png.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    return QStringLiteral("data:image/") + QString::fromLatin1(format.isEmpty() ? QByteArray("png") : format)
        + QStringLiteral(";base64,") + base64;
}
} // namespace

void UsdtPaymentRoad::setReceiptPicker(ReceiptPicker picker)
{
    // Replaces the picker for all instances. An empty function makes pickReceiptImage do nothing.
    usdtReceiptPicker() = std::move(picker);
}

void UsdtPaymentRoad::pickReceiptImage()
{
    // A picker that returns an empty text changes nothing, because useReceiptFile returns at once
    // and an earlier receipt stays.
    if (usdtReceiptPicker())
        useReceiptFile(usdtReceiptPicker()());
}

void UsdtPaymentRoad::useReceiptFile(const QString& fileUrlOrPath)
{
    if (fileUrlOrPath.isEmpty())
        return;
    const ScreenContext context = _host.paymentContext();
    const QUrl url(fileUrlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : fileUrlOrPath;
    const std::optional<QByteArray> bytes = _readReceipt(path, context);
    // The reader has already told the user why it failed. The previous receipt and its preview
    // stay in place.
    if (!bytes)
        return;
    // Encoded once and used for both the upload and the preview, so the picture shown is the one
    // sent. It is set first because the next line reads it.
    _receiptImageBase64 = QString::fromLatin1(bytes->toBase64());
    _receiptImage = previewOf(*bytes, *_receiptImageBase64);
    _host.paymentStateChanged();
}

std::optional<QByteArray> UsdtPaymentRoad::_readReceipt(const QString& path, const ScreenContext& context) const
{
    const QString failurePrefix = context.pick("Failed to pick image", "选择图片失败") + QStringLiteral(": ");
    // The limit is written out in both texts, while the read uses maxReceiptBytes; a change to one
    // needs the other changed too.
    const QString tooLarge = failurePrefix + context.pick("The image is larger than 10 MB", "图片超过 10 MB");
    // Bounded on the handle before it is read whole (the upload carries it in one request), and
    // never through a link: the client would read with its rights what the user may not.
    const SafeFolder::Read file = SafeFolder::readFileAt(path, maxReceiptBytes);
    // A file over the limit gets its own translated text, other failures the reader's error after
    // the prefix. Missing bytes tell the caller to stop.
    if (!file.bytes)
        context.notify(file.tooLarge ? tooLarge : failurePrefix + file.error, NoticeKind::failure);
    return file.bytes;
}

// Needs a receipt to be present: the optional is read without a test, and pay makes that test
// before calling.
PaymentReceiptRequest UsdtPaymentRoad::_receiptRequest(const PaymentCheckout& checkout, const QString& notes) const
{
    PaymentReceiptRequest request;
    request.planId = checkout.planId;
    // The price before the discount goes in amount and the sum to pay in finalAmount; both are
    // copied from the checkout and not worked out again here.
    request.amount = checkout.originalAmount;
    request.finalAmount = checkout.finalAmount;
    request.voucherCode = checkout.voucherCode;
    request.discountAmount = checkout.discountAmount;
    request.receiptImageBase64 = *_receiptImageBase64;
    request.notes = notes.trimmed();
    return request;
}

// The arguments are copies, so the caller's values may change or vanish while the request is under
// way.
QCoro::Task<> UsdtPaymentRoad::pay(PaymentCheckout checkout, QString notes, QString token)
{
    const ScreenContext context = _host.paymentContext();
    if (!_receiptImageBase64) {
        context.notify(context.pick("Please upload payment receipt", "请上传付款收据"), NoticeKind::failure);
        co_return;
    }
    // Built before the wait and kept in the coroutine's frame, so picking another image meanwhile
    // does not alter the receipt being sent.
    const PaymentReceiptRequest request = _receiptRequest(checkout, notes);
    QPointer<UsdtPaymentRoad> self = this;
    auto submitPaymentReceiptTask = _clients.payment().submitPaymentReceipt(request, token);
    const PaymentReceiptResponse answer = co_await std::move(submitPaymentReceiptTask);
    // A refusal becomes an exception, so the caller meets it the same way as an error thrown by
    // the submission itself, and the page is not closed.
    if (!answer.success)
        throw PaymentClientException(answer.message);
    context.notify(context.pick("Payment receipt submitted for review", "付款收据已提交审核"), NoticeKind::success);
    // The host is reached through a member, so this object must still exist, and closing makes
    // sense only while the screen is there. The notice above uses just the local context.
    if (self && context.isAlive())
        _host.refreshUserAndClose();
}
