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
// and a new plan, which also make a check still running count for nothing. A payment goes out
// only with no code or an accepted one: a refused code stays refused until the user clears or
// changes it, since the order would carry it.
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
    // The amounts stand for what the field holds: no code, or the code the last check answered
    // (accepted or refused), with no check running. Otherwise they are the full price of a code
    // not checked yet, which a payment checks first and which may change them.
    bool isSettled() const;

    QCoro::Task<> apply();
    // Before a payment: a typed code that has no answer yet is checked now, as Apply does, so
    // the total shown is the one the order carries; a check still running is waited for, and
    // when the code or the plan changed while it ran, the field's code is checked again. True
    // when the field holds no code or one the backend accepted for this plan; false when it was
    // refused or the check could not be made or failed (the user was told why, every time).
    QCoro::Task<bool> settle();

private:
    enum class Outcome {
        // For the code and plan of the field: its answer now stands for them, and was shown.
        accepted,
        refused,
        // No answer (no token, no price, a failed check); the user was told why.
        notMade,
        // The code or the plan changed while it ran: it counts for nothing and said nothing.
        stale,
    };

    // The check of apply().
    QCoro::Task<Outcome> _check();
    QCoro::Task<Outcome> _waitForRunningCheck();
    bool _answerIsForField() const;
    // The backend's refusal of the answered code in the screen's language.
    void _tellRefusal(const VoucherValidationResponse& answer, const ScreenContext& context) const;
    // Why no check is made (no code, or the plan's price not known yet); empty when one is.
    QString _refusal(const QString& code, const ScreenContext& context) const;
    void _useAnswer(const std::optional<VoucherValidationResponse>& answer, const QString& failure,
                    const ScreenContext& context);
    void _startValidating();
    void _endValidating(Outcome outcome);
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
    // Ends with the running check's outcome.
    Async::Completer<Outcome> _checkEnded;
    // The trimmed code whose answer the amounts show, and that answer; none before one came.
    std::optional<QString> _answeredCode;
    std::optional<VoucherValidationResponse> _answer;
    // Counts the plans and code changes: a check's answer applies only while it is unchanged.
    quint64 _checkedFor = 0;
};
