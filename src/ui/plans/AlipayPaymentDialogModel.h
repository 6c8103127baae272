#pragma once

#include "models/payment/TarvoOrderData.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;
class TarvoService;

// The order-channel dialog (Alipay and WeChat Pay): the order's QR code, amount and links, and
// a status check every 3 s, 60 at most. Checks may overlap (a tick does not wait for a slow
// one), yet the paid road runs once: the first paid answer stops the polling and later ones
// are ignored; a paid answer counts while the dialog is shown, also one that arrives after
// the time-out. Closing the dialog stops the polling for good.
class AlipayPaymentDialogModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool hasDiscount READ hasDiscount CONSTANT)
    Q_PROPERTY(QString originalAmountLabel READ originalAmountLabel CONSTANT)
    Q_PROPERTY(QString originalAmountText READ originalAmountText CONSTANT)
    Q_PROPERTY(QString discountLabel READ discountLabel CONSTANT)
    Q_PROPERTY(QString discountText READ discountText CONSTANT)
    Q_PROPERTY(QString qrContent READ qrContent CONSTANT)
    Q_PROPERTY(QStringList qrModules READ qrModules CONSTANT)
    Q_PROPERTY(QString amountText READ amountText CONSTANT)
    Q_PROPERTY(QString orderText READ orderText CONSTANT)
    Q_PROPERTY(bool testMode READ testMode CONSTANT)
    Q_PROPERTY(QString testModeText READ testModeText CONSTANT)
    Q_PROPERTY(QString instruction READ instruction CONSTANT)
    Q_PROPERTY(bool hasPaymentLink READ hasPaymentLink CONSTANT)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(bool paid READ paid NOTIFY changed)
public:
    static constexpr Millis pollPeriod{3000};
    static constexpr int maxChecks = 60;
    static constexpr Millis successPause{1000};

    struct Setup
    {
        TarvoOrderData orderData;
        QString token;
        QString paymentType; // "alipay" or "wechat"
        std::shared_ptr<TarvoService> tarvoService;
        std::function<QCoro::Task<>()> onPaymentSuccess;
        ScreenContext context;
        // Tests drive the ticks themselves (tick()) instead of the 3 s timer.
        bool manualTicks = false;
    };

    explicit AlipayPaymentDialogModel(Setup setup, QObject* parent = nullptr);
    ~AlipayPaymentDialogModel() override;

    QString title() const;
    bool hasDiscount() const { return _setup.orderData.discountAmount > 0; }
    QString originalAmountLabel() const { return _pick("Original Amount:", "原始金额："); }
    QString originalAmountText() const;
    QString discountLabel() const { return _pick("Discount:", "优惠："); }
    QString discountText() const;
    QString qrContent() const;
    QStringList qrModules() const;
    QString amountText() const;
    QString orderText() const;
    bool testMode() const { return _setup.orderData.testMode; }
    QString testModeText() const { return _pick("Test Mode", "测试模式"); }
    QString instruction() const;
    bool hasPaymentLink() const { return _setup.orderData.payUrl.has_value(); }
    QString statusMessage() const { return _statusMessage; }
    bool isChecking() const { return _isChecking; }
    bool paid() const { return _paid; }
    int checkCount() const { return _checkCount; }
    bool isPolling() const { return _polling; }
    bool isShown() const { return _shown && _setup.context.isAlive(); }

    // One period of the status timer.
    void tick();
    // "Close", or any other removal of the dialog: the polling stops and the dialog goes.
    Q_INVOKABLE void close();
    Q_INVOKABLE void copyPaymentLink();
    Q_INVOKABLE void openPaymentUrl();

    QCoro::Task<> _checkPaymentStatus();

signals:
    void changed();
    // The dialog is to close (Close, or the paid road before its success handler).
    void finished();

private:
    QString _pick(const char* english, const char* chinese) const;
    void _startStatusChecking();
    void _stopStatusChecking();
    QCoro::Task<> _checkAndCount();

    Setup _setup;
    QPointer<QTimer> _statusTimer;
    bool _polling = false;
    bool _shown = true;
    int _checkCount = 0;
    QString _statusMessage;
    bool _isChecking = true;
    bool _paid = false;
};
