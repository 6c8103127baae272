#pragma once

#include "models/payment/PaymentReceiptRequest.h"
#include "models/payment/PaymentReceiptResponse.h"
#include "models/payment/UsdtSettingsResponse.h"

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <memory>

class QNetworkAccessManager;

// The USDT transfer: reads its settings (wallet address, network, QR code image) and uploads
// the receipt of a manual payment for review. Failures are thrown as PaymentClientException.
class PaymentService
{
public:
    // Each request's own bound; one past it fails like any network error.
    struct Timings
    {
        Millis requestTimeout{30'000};
    };

    PaymentService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client);
    PaymentService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client, Timings timings);

    QCoro::Task<UsdtSettingsResponse> getUsdtSettings();
    QCoro::Task<PaymentReceiptResponse> submitPaymentReceipt(PaymentReceiptRequest request, QString token);

    const QString& baseUrl() const { return _baseUrl; }

private:
    QString _baseUrl;
    std::shared_ptr<QNetworkAccessManager> _client;
    Timings _timings;
};
