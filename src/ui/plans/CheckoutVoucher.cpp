/*
 * Holds the voucher code being typed, checks it with the voucher service and keeps the discount
 * and total that a payment will use. apply() runs one check, while settle() loops until the
 * field's current content is accepted, refused or cannot be checked. A counter, _checkedFor, rises
 * whenever the code or price changes, so an answer to an outdated question is recognised and
 * dropped. A completer lets settle() wait for a running check instead of sending a second one. The
 * host supplies the token and context and is told when a check starts or ends.
 */
#include "ui/plans/CheckoutVoucher.h"

#include "base/LocalizedError.h"
#include "services/payment/VoucherService.h"
#include "ui/plans/PaymentClients.h"
#include "ui/plans/PaymentRoadHost.h"

#include <QPointer>

CheckoutVoucher::CheckoutVoucher(PaymentRoadHost& host, PaymentClients& clients) : _host(host), _clients(clients) {}

bool CheckoutVoucher::setCode(const QString& code)
{
    if (_code == code)
        return false;
    // Codes are compared trimmed: going from "ABC" to "ABC " keeps the discount and any running
    // check, while "ABCD" drops both.
    const std::optional<QString> before = trimmedCode();
    _code = code;
    // A payment never carries a discount without the code that earned it, nor does an answer
    // for the code that was there land on the new one.
    if (trimmedCode() != before)
        _forgetDiscount();
    return true;
}

std::optional<QString> CheckoutVoucher::trimmedCode() const
{
    const QString code = _code.trimmed();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

void CheckoutVoucher::setFullPrice(double price)
{
    _fullPrice = price;
    // A discount was worked out for the old price, so a new price needs a new check even with the
    // same code.
    _forgetDiscount();
}

void CheckoutVoucher::_forgetDiscount()
{
    // Makes any check still under way outdated: its answer will no longer match this number.
    ++_checkedFor;
    _answeredCode.reset();
    _answer.reset();
    _takeDiscount(0, _fullPrice);
}

bool CheckoutVoucher::isSettled() const
{
    // An empty field is settled, and so is a refused code: the question is whether an answer is
    // known, not whether it was favourable.
    return !_isValidating && (!trimmedCode() || (_answerIsForField() && _answer));
}

bool CheckoutVoucher::_answerIsForField() const
{
    const std::optional<QString> code = trimmedCode();
    return code && _answeredCode == code;
}

void CheckoutVoucher::_startValidating()
{
    _isValidating = true;
    // A fresh completer for each check, because the previous one has already been completed.
    _checkEnded = Async::Completer<Outcome>();
    _host.paymentStateChanged();
}

void CheckoutVoucher::_endValidating(Outcome outcome)
{
    // Cleared before the waiters are released, so a resumed settle() does not see a check still
    // running.
    _isValidating = false;
    _checkEnded.complete(outcome);
    _host.paymentStateChanged();
}

void CheckoutVoucher::_takeDiscount(double discount, double total)
{
    _discountAmount = discount;
    _finalAmount = total;
}

QString CheckoutVoucher::_refusal(const QString& code, const ScreenContext& context) const
{
    if (code.isEmpty())
        return context.pick("Please enter a voucher code", "请输入优惠券代码");
    // Written as a negation so that NaN is refused along with zero and negative prices.
    if (!(_fullPrice > 0))
        return context.pick("Please wait for plan details to load", "请等待计划详情加载");
    return QString();
}

QCoro::Task<> CheckoutVoucher::apply()
{
    auto checkTask = _check();
    co_await std::move(checkTask);
}

QCoro::Task<bool> CheckoutVoucher::settle()
{
    QPointer<CheckoutVoucher> self = this;
    // Each round either ends or waits for a check whose answer came for what the field held
    // then; the field may have changed again by the time it comes, so the next round looks anew.
    for (;;) {
        Outcome outcome = Outcome::stale;
        if (_isValidating) {
            auto waitTask = _waitForRunningCheck();
            outcome = co_await std::move(waitTask);
        } else if (!trimmedCode()) {
            // Without a code there is nothing to check, and the payment goes ahead at full price.
            co_return true;
        } else if (_answerIsForField() && _answer) {
            if (_answer->success && _answer->valid)
                co_return true;
            // Refused by an earlier check: said again, since this press sends nothing either.
            _tellRefusal(*_answer, _host.paymentContext());
            co_return false;
        } else {
            auto checkTask = _check();
            outcome = co_await std::move(checkTask);
        }
        // The object is tested first, since _host is reached through it and may not be used once
        // it is gone.
        if (!self || !_host.paymentContext().isAlive())
            co_return false;
        // No answer could be had, for instance without a token or after a failed request; looping
        // would only repeat the failure and its notice.
        if (outcome == Outcome::notMade)
            co_return false;
        // Refused just now and shown: the field still holds that code unless it changed since.
        if (outcome == Outcome::refused && _answerIsForField())
            co_return false;
    }
}

QCoro::Task<CheckoutVoucher::Outcome> CheckoutVoucher::_waitForRunningCheck()
{
    // Copied to a local because the next check replaces the member, and this wait belongs to the
    // check running now.
    const Async::Completer<Outcome> ended = _checkEnded;
    auto waitTask = ended.wait();
    const std::optional<Outcome> outcome = co_await std::move(waitTask);
    co_return outcome.value_or(Outcome::notMade);
}

QCoro::Task<CheckoutVoucher::Outcome> CheckoutVoucher::_check()
{
    const ScreenContext context = _host.paymentContext();
    const QString code = _code.trimmed();
    if (const QString refusal = _refusal(code, context); !refusal.isEmpty()) {
        context.notify(refusal, NoticeKind::failure);
        co_return Outcome::notMade;
    }
    // From here on every path must complete the completer, or a settle() waiting for this check
    // would not resume.
    _startValidating();
    const std::optional<QString> token = _host.paymentToken();
    if (!token || token->isEmpty()) {
        context.notify(context.pick("Please login to continue", "请登录以继续"), NoticeKind::failure);
        _endValidating(Outcome::notMade);
        co_return Outcome::notMade;
    }
    QPointer<CheckoutVoucher> self = this;
    // If this is 4 and the code changes during the request, _checkedFor becomes 5. The answer is
    // then ignored without a notice, the outcome stays stale and settle() looks at the field
    // again.
    const quint64 checkedFor = _checkedFor;
    std::optional<VoucherValidationResponse> answer;
    QString failure;
    try {
        auto validateVoucherTask = _clients.voucher().validateVoucher(code, *token, _fullPrice);
        answer = co_await std::move(validateVoucherTask);
    } catch (const std::exception& error) {
        failure = LocalizedError::textOf(error, context.chinese());
    }
    if (!self)
        co_return Outcome::notMade;
    if (!context.isAlive()) {
        // The screen has gone, so no notice is shown and the host is not told, but the waiters are
        // still released.
        _checkEnded.complete(Outcome::notMade);
        co_return Outcome::notMade;
    }
    Outcome outcome = Outcome::stale;
    if (checkedFor == _checkedFor) {
        _useAnswer(answer, failure, context);
        if (answer) {
            // Only a real answer is remembered, refusals included. A failed request leaves nothing
            // behind, so the next settle() sends the code again.
            _answeredCode = code;
            _answer = answer;
            outcome = answer->success && answer->valid ? Outcome::accepted : Outcome::refused;
        } else {
            outcome = Outcome::notMade;
        }
    }
    _endValidating(outcome);
    co_return outcome;
}

void CheckoutVoucher::_tellRefusal(const VoucherValidationResponse& answer, const ScreenContext& context) const
{
    // The Chinese message is used only when the UI is Chinese and the service sent one; otherwise
    // its default message is shown.
    context.notify(context.chinese() && !answer.messageZh.isEmpty() ? answer.messageZh : answer.message, NoticeKind::failure);
}

void CheckoutVoucher::_useAnswer(const std::optional<VoucherValidationResponse>& answer, const QString& failure,
                                 const ScreenContext& context)
{
    if (answer && answer->success && answer->valid) {
        // Both amounts come from the service and are not recomputed here: a discount of 5 and a
        // total of 15 are shown as $5.00 and $15.00.
        _takeDiscount(answer->discountAmount, answer->finalAmount);
        const QString discount = QString::number(_discountAmount, 'f', 2);
        const QString total = QString::number(_finalAmount, 'f', 2);
        context.notify(context.pick(QStringLiteral("Voucher valid! Discount: $%1, Final amount: $%2").arg(discount, total),
                                    QStringLiteral("优惠券有效！折扣: $%1, 最终金额: $%2").arg(discount, total)),
                       NoticeKind::success, Millis(3000));
        return;
    }
    if (answer)
        _tellRefusal(*answer, context);
    else
        context.notify(context.pick("Failed to validate voucher", "验证优惠券失败") + QStringLiteral(": ") + failure,
                       NoticeKind::failure);
    // A refusal or failed request puts the total back to the full price, so no earlier discount
    // remains.
    _takeDiscount(0, _fullPrice);
}
