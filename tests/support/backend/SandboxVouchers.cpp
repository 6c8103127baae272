/*
 * Holds a fixed voucher table and prices a code against an amount. check does the deciding: it
 * looks the code up, goes through the refusals in a fixed order and only then works out a
 * discount. validationAnswer reads a request body defensively, hands it to check and turns the
 * verdict into JSON, while availableList renders the table without judging any entry. The table is
 * never modified, so checking a code does not use it up.
 */
#include "support/backend/SandboxVouchers.h"

#include "support/backend/SandboxChinese.h"

#include "base/Clock.h"
#include "base/DateTime.h"

#include <algorithm>
#include <cmath>

namespace {
// Rounds to whole cents: 12% of 9.99 is 1.1988, which becomes 1.20.
double cents(double amount)
{
    return std::round(amount * 100.0) / 100.0;
}

// A date that cannot be parsed counts as not expired, just as an empty one does, so a typing slip
// in the table leaves a voucher usable.
bool hasExpired(const SandboxVouchers::Voucher& voucher)
{
    if (voucher.expiresAt.isEmpty())
        return false;
    const std::optional<DateTime> expiry = DateTime::parseIso(voucher.expiresAt);
    return expiry && *expiry < Clock::current().now();
}

// Returns a pointer into the static table, which stays valid for the rest of the run, or null when
// no code matches. Letter case is ignored, so "save2" finds SAVE2.
const SandboxVouchers::Voucher* find(const QString& code)
{
    for (const SandboxVouchers::Voucher& voucher : SandboxVouchers::table())
        if (voucher.code.compare(code, Qt::CaseInsensitive) == 0)
            return &voucher;
    return nullptr;
}
} // namespace

const QList<SandboxVouchers::Voucher>& SandboxVouchers::table()
{
    // The initialisers are positional and must follow the member order of Voucher. Ids in
    // availableList also come from the position here, so inserting a row renumbers those after it.
    static const QList<Voucher> vouchers{
        {"WELCOME12", "12% off your first plan", "percentage", 12, "2999-12-31T00:00:00", {}, std::nullopt},
        {"SAVE2", "Two dollars off any plan", "fixed_amount", 2, {}, {}, std::nullopt},
        {"SAVE10", "Ten dollars off the yearly plan", "fixed_amount", 10, {}, {}, 99.0},
        {"TRIAL30", "Thirty days of premium", "FREE_TRIAL", 30, {}, "2024-04-02T10:00:00", std::nullopt},
        {"SPRING2020", "Spring sale", "percentage", 20, "2020-05-31T00:00:00", {}, std::nullopt},
    };
    return vouchers;
}

QByteArray SandboxVouchers::gatewayErrorPage()
{
    return "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1>"
           "</center><hr><center>nginx</center></body></html>";
}

Json SandboxVouchers::availableList()
{
    Json list = Json::array();
    int id = 0;
    for (const Voucher& voucher : table()) {
        std::string voucherId = "v";
        voucherId += std::to_string(++id); // "v" + ...: g++ 12 at -O3 warns of an overflow that cannot happen
        Json entry{{"id", voucherId},
                   {"code", voucher.code.toStdString()},
                   {"description", voucher.description.toStdString()},
                   {"type", voucher.type.toStdString()},
                   {"value", voucher.value},
                   // An expired or used voucher is still an active one of the book: its date says why it no longer applies.
                   {"is_active", true},
                   {"used_count", voucher.redeemedAt.isEmpty() ? 0 : 1},
                   {"created_at", "2024-01-01T00:00:00"}};
        // The date keys are left out when unset, so a reader must test for their presence and not
        // for an empty string.
        if (!voucher.expiresAt.isEmpty())
            entry["expires_at"] = voucher.expiresAt.toStdString();
        if (!voucher.redeemedAt.isEmpty())
            entry["redeemed_at"] = voucher.redeemedAt.toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}

// The first failing test decides the message: a code that is both expired and used reports the
// expiry. A plan-bound voucher compares prices with a tolerance of 0.001, since doubles need not
// match exactly.
SandboxVouchers::Verdict SandboxVouchers::check(const QString& code, double price)
{
    const Voucher* voucher = find(code.trimmed());
    if (!voucher)
        return {false, unknownCode, 0, price};
    // Written as a negation so that NaN is refused along with zero and negative prices.
    if (!(price > 0))
        return {false, QStringLiteral("Invalid amount"), 0, 0};
    if (hasExpired(*voucher))
        return {false, expiredCode, 0, price};
    if (!voucher->redeemedAt.isEmpty())
        return {false, usedCode, 0, price};
    // A trial grants time, not money: it is redeemed from the vouchers tab, never at checkout.
    if (voucher->type == QLatin1String("FREE_TRIAL")
        || (voucher->onlyForPrice && std::abs(*voucher->onlyForPrice - price) > 0.001))
        return {false, otherPlanCode, 0, price};
    // At 99, WELCOME12 gives 11.88 off and leaves 87.12. The clamp covers fixed amounts above the
    // price: SAVE2 at 1.50 takes off 1.50 and leaves 0, never a negative total.
    const double wanted = voucher->type == QLatin1String("percentage") ? price * voucher->value / 100.0 : voucher->value;
    const double discount = cents(std::clamp(wanted, 0.0, price));
    return {true, QStringLiteral("Voucher applied"), discount, cents(price - discount)};
}

Json SandboxVouchers::validationAnswer(const Json& body)
{
    // The type tests come before get because the JSON library throws on a mismatch. A missing or
    // mistyped field becomes an empty code or a zero price, which check then refuses like any
    // other bad input.
    const std::string code = body.is_object() && body.contains("code") && body["code"].is_string()
                                 ? body["code"].get<std::string>()
                                 : std::string();
    const double price = body.is_object() && body.contains("amount") && body["amount"].is_number() ? body["amount"].get<double>() : 0;
    const Verdict verdict = check(QString::fromStdString(code), price);
    if (!verdict.valid) {
        Json refusal = SandboxChinese::refusal(verdict.message);
        refusal["valid"] = false;
        return refusal;
    }
    return {{"success", true},
            {"valid", true},
            {"message", verdict.message.toStdString()},
            {"message_zh", SandboxChinese::of(verdict.message).toStdString()},
            {"discount_amount", verdict.discount},
            {"final_amount", verdict.total},
            {"voucher", {{"code", code}}}};
}
