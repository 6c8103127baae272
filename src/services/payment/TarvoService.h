#pragma once

#include "models/payment/TarvoOrderRequest.h"
#include "models/payment/TarvoOrderResponse.h"
#include "models/payment/TarvoQueryRequest.h"
#include "models/payment/TarvoQueryResponse.h"

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <memory>

class QNetworkAccessManager;

// The service's own order channel for Alipay and WeChat Pay: creates an order (its answer
// carries the payment page and the QR code text) and asks whether an order has been paid.
// Failures are thrown (PaymentClientException or the transport's error).
class TarvoService
{
public:
    // Each request's own bound; one past it fails like any network error.
    struct Timings
    {
        Millis requestTimeout{30'000};
    };

    TarvoService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client);
    TarvoService(QString baseUrl, std::shared_ptr<QNetworkAccessManager> client, Timings timings);

    QCoro::Task<TarvoOrderResponse> createOrder(TarvoOrderRequest request, QString token);
    QCoro::Task<TarvoQueryResponse> queryOrder(TarvoQueryRequest request, QString token);

    const QString& baseUrl() const { return _baseUrl; }

private:
    QString _baseUrl;
    std::shared_ptr<QNetworkAccessManager> _client;
    Timings _timings;
};
