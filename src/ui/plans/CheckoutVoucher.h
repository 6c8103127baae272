#pragma once

#include "base/Async.h"
#include "models/payment/VoucherValidationResponse.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class PaymentClients;
class PaymentRoadHost;
struct ScreenContext;

// The voucher on the checkout: the typed code, and the discount and total of the last check,
// which is always made against the plan's full price. A discount belongs to the code that
// earned it: a refused code restores the full price, and so do any change of the trimmed code
// and a new plan, which also make a check still running count for nothing.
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
    // Before a payment: a typed code that has no answer yet is checked now, as Apply does, so
    // the total shown is the one the order carries. True when the amounts stand for the code
    // in the field (no code, or its check answered, accepted or refused); false when the check
    // could not be made or failed, or the field changed meanwhile (the user was told why).
    QCoro::Task<bool> settle();

private:
    // The check of apply(); true when its answer now stands for the field's code.
    QCoro::Task<bool> _check();
    bool _standsForField() const;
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
    // Ends when the running check ends.
    Async::Completer<> _checkEnded;
    // The trimmed code whose answer the amounts show; none before one came.
    std::optional<QString> _answeredCode;
    // Counts the plans and code changes: a check's answer applies only while it is unchanged.
    quint64 _checkedFor = 0;
};
