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
    _forgetDiscount();
}

void CheckoutVoucher::_forgetDiscount()
{
    ++_checkedFor;
    _answeredCode.reset();
    _takeDiscount(0, _fullPrice);
}

bool CheckoutVoucher::_standsForField() const
{
    const std::optional<QString> code = trimmedCode();
    return !code || _answeredCode == code;
}

void CheckoutVoucher::_setValidating(bool validating)
{
    _isValidating = validating;
    if (validating)
        _checkEnded = Async::Completer<>();
    else
        _checkEnded.complete();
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
    if (_isValidating) {
        const Async::Completer<> ended = _checkEnded;
        co_await ended.wait();
        if (!self)
            co_return false;
        co_return _standsForField();
    }
    if (_standsForField())
        co_return true;
    auto checkTask = _check();
    co_return co_await std::move(checkTask);
}

QCoro::Task<bool> CheckoutVoucher::_check()
{
    const ScreenContext context = _host.paymentContext();
    const QString code = _code.trimmed();
    if (const QString refusal = _refusal(code, context); !refusal.isEmpty()) {
        context.notify(refusal, NoticeKind::failure);
        co_return false;
    }
    _setValidating(true);
    const std::optional<QString> token = _host.paymentToken();
    if (!token || token->isEmpty()) {
        context.notify(context.pick("Please login to continue", "请登录以继续"), NoticeKind::failure);
        _setValidating(false);
        co_return false;
    }
    QPointer<CheckoutVoucher> self = this;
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
        co_return false;
    if (!context.isAlive()) {
        _checkEnded.complete();
        co_return false;
    }
    const bool current = checkedFor == _checkedFor;
    if (current) {
        _useAnswer(answer, failure, context);
        if (answer)
            _answeredCode = code;
    }
    _setValidating(false);
    co_return current && answer.has_value();
}

void CheckoutVoucher::_useAnswer(const std::optional<VoucherValidationResponse>& answer, const QString& failure,
                                 const ScreenContext& context)
{
    if (answer && answer->success && answer->valid) {
        _takeDiscount(answer->discountAmount, answer->finalAmount);
        const QString discount = QString::number(_discountAmount, 'f', 2);
        const QString total = QString::number(_finalAmount, 'f', 2);
        context.notify(context.pick(QStringLiteral("Voucher valid! Discount: $%1, Final amount: $%2").arg(discount, total),
                                    QStringLiteral("优惠券有效！折扣: $%1, 最终金额: $%2").arg(discount, total)),
                       NoticeKind::success, Millis(3000));
        return;
    }
    context.notify(answer ? (context.chinese() && !answer->messageZh.isEmpty() ? answer->messageZh : answer->message)
                          : context.pick("Failed to validate voucher", "验证优惠券失败") + QStringLiteral(": ") + failure,
                   NoticeKind::failure);
    _takeDiscount(0, _fullPrice);
}
