#pragma once

#include "models/payment/UsdtSettings.h"
#include "services/payment/StripePaymentStatus.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "ui/state/QuorviaAppState.h"

class AlipayPaymentDialogModel;
class PaymentService;
class StripeService;
class TarvoService;
class VoucherService;

// The checkout page of one plan: the voucher check against the full price, the four payment
// methods (none preselected), the summary, and the submission handed to the card checkout,
// the order-channel dialog or the USDT receipt upload. The page closes with true at most once,
// after a confirmed payment or an accepted receipt. Submit stays inactive while a submission
// runs and while a card checkout waits for its outcome, so a second checkout cannot be paid
// beside the first.
class PaymentScreenController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QVariant plan READ planValue WRITE setPlanValue NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString priceText READ priceText NOTIFY changed)
    Q_PROPERTY(QString voucherCode READ voucherCode WRITE setVoucherCode NOTIFY changed)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY changed)
    Q_PROPERTY(QVariantList paymentMethods READ paymentMethods NOTIFY changed)
    Q_PROPERTY(QString selectedPaymentMethod READ selectedPaymentMethod NOTIFY changed)
    Q_PROPERTY(QString originalAmountText READ originalAmountText NOTIFY changed)
    Q_PROPERTY(QString discountText READ discountText NOTIFY changed)
    Q_PROPERTY(QString finalAmountText READ finalAmountText NOTIFY changed)
    Q_PROPERTY(bool hasDiscount READ hasDiscount NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(bool isValidatingVoucher READ isValidatingVoucher NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool isStripeProcessing READ isStripeProcessing NOTIFY changed)
    Q_PROPERTY(QString stripeStatusMessage READ stripeStatusMessage NOTIFY changed)
    Q_PROPERTY(QVariantMap usdtCard READ usdtCard NOTIFY changed)
    Q_PROPERTY(QString receiptImage READ receiptImage NOTIFY changed)
public:
    // The largest receipt the backend takes; a larger file is refused before it is read.
    static constexpr qint64 maxReceiptBytes = 10 * 1024 * 1024;

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        std::function<std::optional<QString>()> token;
        std::function<QCoro::Task<>()> refreshUser;
        // The order dialog's polling is ticked by the test.
        bool manualOrderTicks = false;
    };

    explicit PaymentScreenController(QObject* parent = nullptr);
    ~PaymentScreenController() override;

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    QVariantMap plan() const { return _plan; }
    void setPlan(const QVariantMap& plan);
    // The page's plan as QML hands it (a script object or a map).
    QVariant planValue() const { return _plan; }
    void setPlanValue(const QVariant& plan);
    QString planName() const;
    QString priceText() const;
    QString voucherCode() const { return _voucherCode; }
    void setVoucherCode(const QString& code);
    QString notes() const { return _notes; }
    void setNotes(const QString& notes);
    QVariantList paymentMethods() const;
    QString selectedPaymentMethod() const { return _selectedPaymentMethod.value_or(QString()); }
    double originalAmount() const { return _originalAmount; }
    double discountAmount() const { return _discountAmount; }
    double finalAmount() const { return _finalAmount; }
    QString originalAmountText() const { return _dollars(_originalAmount); }
    QString discountText() const { return QStringLiteral("-") + _dollars(_discountAmount); }
    QString finalAmountText() const { return _dollars(_finalAmount); }
    bool hasDiscount() const { return _discountAmount > 0; }
    bool isProcessing() const { return _isProcessing; }
    bool isValidatingVoucher() const { return _isValidatingVoucher; }
    bool canSubmit() const { return !_isProcessing && !_isStripeProcessing; }
    bool isStripeProcessing() const { return _isStripeProcessing; }
    QString stripeStatusMessage() const { return _stripeStatusMessage.value_or(QString()); }
    QVariantMap usdtCard() const;
    QString receiptImage() const { return _receiptImage.value_or(QString()); }
    const std::optional<QString>& receiptImageBase64() const { return _receiptImageBase64; }
    AlipayPaymentDialogModel* orderDialog() const;

    Q_INVOKABLE void selectPaymentMethod(const QString& value);
    Q_INVOKABLE void applyVoucher();
    Q_INVOKABLE void submitPayment();
    Q_INVOKABLE void cancelStripePayment();
    // The file picker's answer: a local file, or empty when it was cancelled.
    Q_INVOKABLE void useReceiptFile(const QString& fileUrlOrPath);
    Q_INVOKABLE void copyWalletAddress();
    // The receipt card's tap: the system's file-open dialog, through the picker the
    // application installed (none: nothing happens).
    Q_INVOKABLE void pickReceiptImage();

    // Asks the user for one image file; empty when the dialog was cancelled.
    using ReceiptPicker = std::function<QString()>;
    static void setReceiptPicker(ReceiptPicker picker);

    QCoro::Task<> _applyVoucher();
    QCoro::Task<> _submitPayment();
    QCoro::Task<> _processTarvoPayment(QString paymentType, QString token);
    QCoro::Task<> _processStripePayment(QString token);
    QCoro::Task<> _processUsdtPayment(QString token);
    QCoro::Task<> _loadUsdtSettings();
    void _handleStripeStatus(StripePaymentStatus status);
    // The order dialog's success handler: the dialog goes, the user is refreshed, the page
    // closes with true.
    QCoro::Task<> _onOrderPaid(ScreenContext context);

    // The order dialog over its model, as the payment opens it.
    static DialogRequest orderDialogRequest(AlipayPaymentDialogModel* model);
    // The USDT card's instruction lines for an amount and network.
    static QString usdtInstructions(double amount, const QString& network, bool chinese);

signals:
    void appStateChanged();
    void changed();
    // The page is to close with this result (true after a confirmed payment).
    void closeRequested(bool result);

private:
    ScreenContext _context();
    QString _pick(const char* english, const char* chinese);
    static QString _dollars(double amount) { return QStringLiteral("$") + QString::number(amount, 'f', 2); }
    std::optional<QString> _token() const;
    std::optional<QString> _trimmedVoucher() const;
    QCoro::Task<> _refreshUser();
    void _clearStripe();
    void _finishWithSuccess();
    void _ensureClients();

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    QVariantMap _plan;
    QString _voucherCode;
    QString _notes;
    std::optional<QString> _selectedPaymentMethod;
    double _originalAmount = 0;
    double _discountAmount = 0;
    double _finalAmount = 0;
    bool _isProcessing = false;
    bool _isValidatingVoucher = false;
    std::optional<UsdtSettings> _usdtSettings;
    bool _isLoadingUsdtSettings = false;
    std::optional<QString> _receiptImage;
    std::optional<QString> _receiptImageBase64;
    std::unique_ptr<PaymentService> _paymentService;
    std::shared_ptr<TarvoService> _tarvoService;
    std::unique_ptr<VoucherService> _voucherService;
    StripeService& _stripeService;
    bool _isStripeProcessing = false;
    std::optional<QString> _stripeStatusMessage;
    QMetaObject::Connection _stripeStatusSubscription;
    QPointer<AlipayPaymentDialogModel> _orderDialog;
    bool _closed = false;
};
