#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "models/payment/PaymentIntentResponse.h"
#include "models/payment/PaymentVerificationResponse.h"
#include "services/payment/StripePaymentStatus.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QTimer;

// The card checkout: asks the backend for a checkout session, opens its page in the user's
// browser and polls the backend until the payment is settled, publishing each stage on
// statusStream. Never throws: every failure comes back in the answer record.
class StripeService : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis pollInterval{5000};
        Millis pollLimit{300'000};
        // Each request's own bound; one past it fails like any network error.
        Millis requestTimeout{30'000};
    };

    static StripeService& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    QCoro::Task<PaymentIntentResponse> createPaymentIntent(QString planId, QString token,
                                                           std::optional<QString> voucherCode,
                                                           double discount, double finalAmount);
    QCoro::Task<bool> openCheckout(QString checkoutUrl);
    void startPollingForPayment(QString paymentIntentId, std::optional<QString> sessionId, QString token);
    void stopPolling();
    QCoro::Task<PaymentVerificationResponse> verifyPayment(QString paymentIntentId,
                                                           std::optional<QString> sessionId, QString token);

    bool isPolling() const { return _isPolling; }

    // The checkout session request, 15 keys in the backend's order.
    static Json checkoutSessionBody(const QString& planId, const std::optional<QString>& voucherCode,
                                     double discount, double finalAmount, const QString& firstDomain);
    // The message of a refused session request.
    static QString failureMessage(int status, const QByteArray& body);

signals:
    // Every stage of a checkout; delivered on a later turn of the event loop.
    void statusStream(StripePaymentStatus status);

private:
    StripeService() = default;
    static StripeService* _instance;

    void _add(StripePaymentStatus status);
    void _onTick();
    QCoro::Task<void> _verifyForRun(quint64 run);
    void _finishRun(StripePaymentStatus finalStatus);

    Timings _timings;
    QPointer<QTimer> _pollingTimer;
    bool _isPolling = false;
    // Each polling run has its own number: an answer of an earlier run is dropped, so one run
    // ends in exactly one final event.
    quint64 _run = 0;
    quint64 _verifyingRun = 0;
    QElapsedTimer _pollStart;
    QString _paymentIntentId;
    std::optional<QString> _sessionId;
    QString _token;
};
