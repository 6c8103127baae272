#pragma once

#include "models/payment/PaymentIntentResponse.h"
#include "services/payment/StripePaymentStatus.h"
#include "ui/plans/PaymentCheckout.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class PaymentRoadHost;
class StripeService;
struct ScreenContext;

// The card checkout: a checkout session is created, its page opened in the browser (only an
// address the payment-link policy allows), and the checkout's polling tells the outcome. The
// road counts as processing from the session's creation until that outcome or a cancel.
class CardPaymentRoad : public QObject
{
    Q_OBJECT
public:
    CardPaymentRoad(PaymentRoadHost& host, StripeService& stripe);
    ~CardPaymentRoad() override;

    bool isProcessing() const { return _isProcessing; }
    QString statusMessage() const { return _statusMessage.value_or(QString()); }

    QCoro::Task<> pay(PaymentCheckout checkout, QString token);
    void handleStatus(StripePaymentStatus status);
    void cancel();

private:
    // False (told, and the road cleared) when the answer holds no checkout page.
    bool _isUsableSession(const PaymentIntentResponse& answer, const ScreenContext& context);
    bool _isAllowedCheckout(const QString& checkoutUrl, const ScreenContext& context);
    void _followStatus();
    void _succeed(const ScreenContext& context);
    void _fail(const ScreenContext& context, const QString& text);
    void _showStatus(const QString& message);
    static QString _waitingText(const ScreenContext& context, const QString& headline);
    void _clear();

    PaymentRoadHost& _host;
    StripeService& _stripe;
    bool _isProcessing = false;
    std::optional<QString> _statusMessage;
    QMetaObject::Connection _statusSubscription;
};
