#pragma once

#include "services/payment/StripePaymentStatus.h"
#include "ui/plans/CardPaymentRoad.h"
#include "ui/plans/CheckoutVoucher.h"
#include "ui/plans/OrderChannelPaymentRoad.h"
#include "ui/plans/PaymentClients.h"
#include "ui/plans/PaymentRoadHost.h"
#include "ui/plans/UsdtPaymentRoad.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

class AlipayPaymentDialogModel;

// The checkout page of one plan: the voucher check against the full price, the four payment
// methods (none preselected), the summary, and the submission handed to the card checkout,
// the order-channel dialog or the USDT receipt upload. The page closes with true at most once,
// after a confirmed payment or an accepted receipt. Submit stays inactive while a submission
// runs and while a card checkout waits for its outcome, so a second checkout cannot be paid
// beside the first. Each road (card checkout, order channel, USDT) and the voucher keep their
// own state; the page holds the plan, the chosen method and the submission.
class PaymentScreenController : public QObject, private PaymentRoadHost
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
    static constexpr qint64 maxReceiptBytes = UsdtPaymentRoad::maxReceiptBytes;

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
    QString voucherCode() const { return _voucher.code(); }
    void setVoucherCode(const QString& code);
    QString notes() const { return _notes; }
    void setNotes(const QString& notes);
    QVariantList paymentMethods() const;
    QString selectedPaymentMethod() const { return _selectedPaymentMethod.value_or(QString()); }
    double originalAmount() const { return _voucher.fullPrice(); }
    double discountAmount() const { return _voucher.discountAmount(); }
    double finalAmount() const { return _voucher.finalAmount(); }
    QString originalAmountText() const { return _dollars(originalAmount()); }
    QString discountText() const { return QStringLiteral("-") + _dollars(discountAmount()); }
    QString finalAmountText() const { return _dollars(finalAmount()); }
    bool hasDiscount() const { return discountAmount() > 0; }
    bool isProcessing() const { return _isProcessing; }
    bool isValidatingVoucher() const { return _voucher.isValidating(); }
    bool canSubmit() const { return !_isProcessing && !isStripeProcessing(); }
    bool isStripeProcessing() const { return _cardRoad.isProcessing(); }
    QString stripeStatusMessage() const { return _cardRoad.statusMessage(); }
    QVariantMap usdtCard() const { return _usdtRoad.card(_usdtAmountToSend()); }
    QString receiptImage() const { return _usdtRoad.receiptImage(); }
    const std::optional<QString>& receiptImageBase64() const { return _usdtRoad.receiptImageBase64(); }
    AlipayPaymentDialogModel* orderDialog() const { return _orderRoad.dialog(); }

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
    using ReceiptPicker = UsdtPaymentRoad::ReceiptPicker;
    static void setReceiptPicker(ReceiptPicker picker);

    QCoro::Task<> _applyVoucher();
    QCoro::Task<> _submitPayment();
    QCoro::Task<> _processTarvoPayment(QString paymentType, QString token);
    QCoro::Task<> _processStripePayment(QString token);
    QCoro::Task<> _processUsdtPayment(QString token);
    QCoro::Task<> _loadUsdtSettings();
    void _handleStripeStatus(StripePaymentStatus status);

    // The order dialog over its model, as the payment opens it.
    static DialogRequest orderDialogRequest(AlipayPaymentDialogModel* model);
    // The USDT card's instruction lines for an amount and network.
    static QString usdtInstructions(std::optional<double> amount, const QString& network, bool chinese);

signals:
    void appStateChanged();
    void changed();
    // The page is to close with this result (true after a confirmed payment).
    void closeRequested(bool result);

private:
    ScreenContext paymentContext() override;
    std::optional<QString> paymentToken() const override;
    void paymentStateChanged() override { emit changed(); }
    bool hasClosed() const override { return _closed; }
    QCoro::Task<> refreshUser() override;
    void closeWithSuccess() override;
    void refreshUserAndClose() override;

    QString _pick(const char* english, const char* chinese);
    static QString _dollars(double amount) { return QStringLiteral("$") + QString::number(amount, 'f', 2); }
    // The chosen method's road; it fails with the reason the payment failed.
    QCoro::Task<> _payBy(const QString& method, const QString& token);
    // The plan and voucher as a road sends them.
    PaymentCheckout _checkout() const;
    // The total once it stands for the voucher field: the amount the USDT card tells the user
    // to send, and so the one its receipt claims.
    UsdtPaymentRoad::AmountToSend _usdtAmountToSend() const;
    // A USDT transfer is made before Submit, for the amount the card showed: when the press
    // found no amount standing (a typed code unchecked), its check has just set one, which the
    // user is told to look at before submitting again; true then, and nothing was submitted.
    bool _stopForUsdtAmount(bool amountStoodAtPress, const ScreenContext& context);

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    QVariantMap _plan;
    QString _notes;
    std::optional<QString> _selectedPaymentMethod;
    bool _isProcessing = false;
    bool _closed = false;
    PaymentClients _clients;
    CheckoutVoucher _voucher;
    // Members go in reverse order: the card poll ends before the order dialog closes.
    OrderChannelPaymentRoad _orderRoad;
    CardPaymentRoad _cardRoad;
    UsdtPaymentRoad _usdtRoad;
};
