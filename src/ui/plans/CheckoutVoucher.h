#pragma once

#include "models/payment/VoucherValidationResponse.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class PaymentClients;
class PaymentRoadHost;
struct ScreenContext;

// The voucher on the checkout: the typed code, and the discount and total of the last check,
// which is always made against the plan's full price. A refused code restores the full price;
// so do a cleared field and a new plan, which also make a check still running count for nothing.
class CheckoutVoucher : public QObject
{
    Q_OBJECT
public:
    CheckoutVoucher(PaymentRoadHost& host, PaymentClients& clients);

    QString code() const { return _code; }
    // False when the code was already this one.
    bool setCode(const QString& code);
    std::optional<QString> trimmedCode() const;
    // A new plan: its full price, no discount.
    void setFullPrice(double price);
    double fullPrice() const { return _fullPrice; }
    double discountAmount() const { return _discountAmount; }
    double finalAmount() const { return _finalAmount; }
    bool isValidating() const { return _isValidating; }

    QCoro::Task<> apply();

private:
    // Why no check is made (no code, or the plan's price not known yet); empty when one is.
    QString _refusal(const QString& code, const ScreenContext& context) const;
    void _useAnswer(const std::optional<VoucherValidationResponse>& answer, const QString& failure,
                    const ScreenContext& context);
    void _setValidating(bool validating);
    void _takeDiscount(double discount, double total);
    // Back to the full price; a check still running was made for what is gone.
    void _forgetDiscount();

    PaymentRoadHost& _host;
    PaymentClients& _clients;
    QString _code;
    double _fullPrice = 0;
    double _discountAmount = 0;
    double _finalAmount = 0;
    bool _isValidating = false;
    // Counts the plans and cleared codes: a check's answer applies only while it is unchanged.
    quint64 _checkedFor = 0;
};
