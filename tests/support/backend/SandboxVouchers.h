#pragma once

#include "base/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The sandbox backend's voucher book: each code with its kind, value and state, the list the
// vouchers tab shows, and the check the checkout asks for. Amounts are US dollars; a discount
// never exceeds the price it is taken from.
class SandboxVouchers
{
public:
    struct Voucher
    {
        QString code;
        QString description;
        QString type; // "percentage", "fixed_amount" or "FREE_TRIAL"
        double value = 0;
        QString expiresAt;  // empty: never expires
        QString redeemedAt; // empty: not used yet
        std::optional<double> onlyForPrice; // the one plan price it applies to
    };

    struct Verdict
    {
        bool valid = false;
        QString message;
        double discount = 0;
        double total = 0;
    };

    static const QList<Voucher>& table();
    // The vouchers tab's list ("/voucher_api/available").
    static Json availableList();
    // The check of a code against a plan's full price; a refusal carries the backend's text.
    static Verdict check(const QString& code, double price);
    // The answer of "/voucher_api/validate" for a request body {"code", "amount"}.
    static Json validationAnswer(const Json& body);

    // A code whose check a proxy in front of the backend answers with its 502 error page.
    static constexpr const char* gatewayErrorCode = "GATEWAY502";
    static QByteArray gatewayErrorPage();

    static constexpr const char* unknownCode = "Invalid voucher code";
    static constexpr const char* expiredCode = "This voucher has expired";
    static constexpr const char* usedCode = "This voucher has already been used";
    static constexpr const char* otherPlanCode = "This voucher is not valid for the selected plan";
};
