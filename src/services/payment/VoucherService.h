#pragma once

#include "models/payment/VoucherValidationResponse.h"

#include <QCoroTask>
#include <QString>

// Checks a voucher code against a plan's price; the answer carries the discount and the final
// amount. Each request runs on a fresh HTTP client. Failures are thrown.
class VoucherService
{
public:
    explicit VoucherService(QString baseUrl);

    QCoro::Task<VoucherValidationResponse> validateVoucher(QString code, QString token, double amount);

    const QString& baseUrl() const { return _baseUrl; }

private:
    QString _baseUrl;
};
