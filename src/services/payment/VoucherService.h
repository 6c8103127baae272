#pragma once

#include "models/payment/VoucherValidationResponse.h"

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>

// Checks a voucher code against a plan's price; the answer carries the discount and the final
// amount. Each request runs on a fresh HTTP client. Failures are thrown.
class VoucherService
{
public:
    // Each request's own bound; one past it fails like any network error.
    struct Timings
    {
        Millis requestTimeout{30'000};
    };

    explicit VoucherService(QString baseUrl);
    VoucherService(QString baseUrl, Timings timings);

    QCoro::Task<VoucherValidationResponse> validateVoucher(QString code, QString token, double amount);

    const QString& baseUrl() const { return _baseUrl; }

private:
    QString _baseUrl;
    Timings _timings;
};
