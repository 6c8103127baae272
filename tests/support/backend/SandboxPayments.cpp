/*
 * Prices, records and settles simulated charges for three ways to pay: a card checkout, an order
 * channel and a USDT receipt. Each creating handler prices the plan and voucher with price(),
 * stores the result with remember() and answers with its reference. The payment page shows a
 * charge by that reference, and its Pay and Decline forms post back to settle it. The verify and
 * query handlers then report the status. They all work on the same _charges, and status is read
 * through chargeFor(), which can itself turn a pending charge into a paid one.
 */
#include "support/backend/SandboxPayments.h"

#include "support/backend/SandboxChinese.h"
#include "support/backend/SandboxVouchers.h"

#include <QHostAddress>
#include <QUrlQuery>
#include <cmath>

namespace {
// Rounds to two decimals, as a converted amount can have more: 35.928 becomes 3592.8, then 3593,
// then 35.93.
double cents(double amount)
{
    return std::round(amount * 100.0) / 100.0;
}

// The body carries the Chinese only for texts that SandboxChinese knows.
FakeBackend::Answer refused(const QString& message, int status = 400)
{
    return FakeBackend::Answer::json(SandboxChinese::refusal(message), status);
}

std::string text(const QString& value)
{
    return value.toStdString();
}

// Reads a field as text whether the client sent a string or a whole number, so 7 and "7" are the
// same. A body that isn't an object, a missing key and a value of another type all give an empty
// string, which callers treat as "not given".
QString textOf(const Json& body, const char* key)
{
    if (!body.is_object() || !body.contains(key))
        return {};
    const Json& value = body.at(key);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    return {};
}

// Two decimals in every case: 99 gives "$99.00".
QString money(double amount)
{
    return QStringLiteral("$") + QString::number(amount, 'f', 2);
}

// For text placed in the page's HTML, such as the voucher code, which comes from the request.
QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

// Being a child of the backend, this object is deleted along with it, which matters because the
// handlers set in install() hold a pointer to it.
SandboxPayments::SandboxPayments(FakeBackend& backend)
    : QObject(&backend)
    , _backend(backend)
{
}

// The one source of prices: priceOf() and price() read this list as well, so a price changed here
// also changes what the checkout charges. Plans are looked up by "id", not by position, so the ids
// must stay unique.
Json SandboxPayments::plans()
{
    return Json::array(
        {{{"id", 1}, {"name", "Basic"}, {"name_cn", "基础版"}, {"type", "basic"}, {"price", 4.99}, {"duration", 30},
          {"description", "Unlimited time on the free servers"},
          {"features", Json::array({"Unlimited daily time", "Free servers"})},
          {"features_cn", Json::array({"每日不限时", "免费服务器"})}},
         {{"id", 2}, {"name", "Premium"}, {"name_cn", "高级版"}, {"type", "premium"}, {"price", 9.99}, {"duration", 30},
          {"description", "Every server at full speed"}, {"popular", true},
          {"features", Json::array({"All premium servers", "No speed limit", "Up to 5 devices"})},
          {"features_cn", Json::array({"全部付费服务器", "不限速", "最多 5 台设备"})}},
         {{"id", 3}, {"name", "Premium Yearly"}, {"name_cn", "高级版（年付）"}, {"type", "premium"}, {"price", 99}, {"duration", 365},
          // Twelve months of Premium at the monthly price, which the catalogue strikes through.
          {"original_price", 119.88}, {"description", "A year of Premium for the price of ten months"},
          {"features", Json::array({"Everything in Premium", "Two months free"})},
          {"features_cn", Json::array({"高级版的全部功能", "免费多送两个月"})}}});
}

// The yearly price is stored as the integer 99 and the others as fractions; get<double>() converts
// both. An unknown id gives no price, which price() turns into a refusal.
std::optional<double> SandboxPayments::priceOf(int planId)
{
    for (const Json& plan : plans())
        if (plan["id"].get<int>() == planId)
            return plan["price"].get<double>();
    return std::nullopt;
}

void SandboxPayments::install()
{
    // Wraps a member function as the callable that setHandler takes, so that each route below
    // needs only the method's name.
    const auto bind = [this](FakeBackend::Answer (SandboxPayments::*handler)(const FakeBackend::Request&)) {
        return [this, handler](const FakeBackend::Request& request) { return (this->*handler)(request); };
    };
    _backend.setHandler(FakeBackend::admin("/checkout_api/create_session"), bind(&SandboxPayments::createSession));
    _backend.setHandler(FakeBackend::admin("/checkout_api/verify"), bind(&SandboxPayments::verifySession));
    _backend.setHandler(FakeBackend::admin("/tarvo_api/create_order"), bind(&SandboxPayments::createOrder));
    _backend.setHandler(FakeBackend::admin("/tarvo_api/query_order"), bind(&SandboxPayments::queryOrder));
    _backend.setHandler(FakeBackend::admin("/payment_api/submit_receipt"), bind(&SandboxPayments::submitReceipt));
    _backend.setHandler(pagePath, bind(&SandboxPayments::page));
    // The USDT settings depend on neither the request nor any charge, so a fixed answer is enough
    // here.
    _backend.setAnswer(FakeBackend::admin("/payment_api/get_usdt_settings"),
                       FakeBackend::Answer::json({{"success", true},
                                                  {"message", ""},
                                                  {"data",
                                                   {{"wallet_address", "TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE"},
                                                    {"network", "TRC20"},
                                                    {"min_amount", 1}}}}));
}

// Accepts only https on a literal IPv4 loopback address, with the exact port and page path and no
// user info. A host name such as "localhost" doesn't parse as an address and is rejected. The
// query isn't looked at, so any reference passes.
bool SandboxPayments::isPageUrl(const QUrl& url, int port)
{
    static const std::pair<QHostAddress, int> loopback = QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"));
    const QHostAddress host(url.host());
    // QUrl::port() is -1 when the URL names no port, so "port > 0" keeps an unset port of -1 from
    // matching such a URL.
    return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty()
        && host.protocol() == QHostAddress::IPv4Protocol && host.isInSubnet(loopback) && port > 0 && url.port() == port
        && url.path() == QLatin1String(pagePath);
}

// The reference travels in the query as "ref", the same name that page() reads.
QString SandboxPayments::pageUrl(const QString& reference) const
{
    return _backend.origin(0) + QLatin1String(pagePath) + QStringLiteral("?ref=") + reference;
}

// Works out what a plan costs with an optional voucher, without storing anything. On failure it
// returns nothing and puts the reason for the user in refusal; on success refusal is left alone.
// The charge has no reference yet: remember() gives it one.
std::optional<SandboxPayments::Charge> SandboxPayments::price(const Json& planId, const Json& voucher, QString& refusal) const
{
    // The id may come as 2 or "2". Anything else, a missing id or 2.0 included, becomes empty
    // text, fails toInt() and is refused as an invalid plan.
    const QString planText = planId.is_string() ? QString::fromStdString(planId.get<std::string>())
                             : planId.is_number_integer() ? QString::number(planId.get<qint64>())
                                                          : QString();
    bool isNumber = false;
    const int id = planText.toInt(&isNumber);
    const std::optional<double> planPrice = isNumber ? priceOf(id) : std::nullopt;
    if (!planPrice) {
        refusal = QStringLiteral("Invalid plan");
        return std::nullopt;
    }
    Charge charge;
    for (const Json& plan : plans())
        if (plan["id"].get<int>() == id) {
            charge.planName = QString::fromStdString(plan["name"].get<std::string>());
            // A plan without a Chinese name falls back to its English one.
            charge.planNameZh = QString::fromStdString(plan.value("name_cn", plan["name"].get<std::string>()));
        }
    charge.original = *planPrice;
    charge.total = *planPrice;
    // A missing, null or empty voucher means full price, not a refusal. A voucher that is given
    // but fails the check refuses the whole charge, so the user never pays more than the voucher
    // led them to expect.
    if (voucher.is_string() && !voucher.get<std::string>().empty()) {
        charge.voucher = QString::fromStdString(voucher.get<std::string>());
        const SandboxVouchers::Verdict verdict = SandboxVouchers::check(charge.voucher, *planPrice);
        if (!verdict.valid) {
            refusal = verdict.message;
            return std::nullopt;
        }
        charge.discount = verdict.discount;
        charge.total = verdict.total;
    }
    return charge;
}

// Stores the charge under a new reference and starts its clock. One counter serves all prefixes
// and is padded to four digits: number 7 gives "cs_sandbox_0007" for a card session or
// "QV20260007" for an order.
QString SandboxPayments::remember(Charge charge, const char* prefix)
{
    charge.reference = QLatin1String(prefix) + QString::number(++_counter).rightJustified(4, QLatin1Char('0'));
    // Must start before the insert, since the map keeps a copy; chargeFor() measures the waiting
    // time from here.
    charge.age.start();
    _latest = charge.reference;
    _charges.insert(charge.reference, charge);
    return charge.reference;
}

// Finds a charge, or null for an unknown reference. Payment by waiting happens here and not on a
// timer: a pending charge older than _paidAfter becomes paid the next time someone looks it up.
// The pointer leads into _charges, so a status set through it stays.
SandboxPayments::Charge* SandboxPayments::chargeFor(const QString& reference)
{
    auto found = _charges.find(reference);
    if (found == _charges.end())
        return nullptr;
    // Only a pending charge changes, so a declined one stays declined however long it waits.
    // Without _paidAfter, charges wait until settle() is called.
    if (found->status == QLatin1String("pending") && _paidAfter && found->age.elapsed() >= _paidAfter->count())
        found->status = QStringLiteral("paid");
    return &*found;
}

// Moves a charge out of pending once; a second call, or an unknown reference, changes nothing and
// returns false. As the lookup may already have marked an overdue charge as paid, a late decline
// has no effect either.
bool SandboxPayments::settle(const QString& reference, bool paid)
{
    Charge* charge = chargeFor(reference);
    if (!charge || charge->status != QLatin1String("pending"))
        return false;
    charge->status = paid ? QStringLiteral("paid") : QStringLiteral("failed");
    return true;
}

// The cast is needed because a lookup may update the status. The contains() test comes first, so
// chargeFor() can't return null here.
QString SandboxPayments::statusOf(const QString& reference) const
{
    return _charges.contains(reference) ? const_cast<SandboxPayments*>(this)->chargeFor(reference)->status : QString();
}

// ---- card checkout ----

FakeBackend::Answer SandboxPayments::createSession(const FakeBackend::Request& request)
{
    // The body must be an object before value() is called below, because value() throws on any
    // other JSON type. A missing key then reads as null, which price() handles.
    const Json body = request.json();
    if (!body.is_object())
        return refused(QStringLiteral("Invalid request body"));
    QString refusal;
    const std::optional<Charge> charge = price(body.value("plan_id", Json()), body.value("voucher_code", Json()), refusal);
    if (!charge)
        return refused(refusal);
    const QString reference = remember(*charge, "cs_sandbox_");
    // Both ids carry the same reference, so the client can verify with either of them.
    return FakeBackend::Answer::json({{"success", true},
                                      {"message", "Checkout session created"},
                                      {"data",
                                       {{"checkout_url", text(pageUrl(reference))},
                                        {"session_id", text(reference)},
                                        {"payment_intent_id", text(reference)},
                                        {"amount", charge->total},
                                        {"currency", "usd"}}}});
}

FakeBackend::Answer SandboxPayments::verifySession(const FakeBackend::Request& request)
{
    const Json body = request.json();
    QString reference = textOf(body, "session_id");
    // The session id wins when both are sent. With neither, the reference is empty and matches no
    // charge, as each stored one has a prefix.
    if (reference.isEmpty())
        reference = textOf(body, "payment_intent_id");
    const Charge* charge = chargeFor(reference);
    if (!charge)
        return FakeBackend::Answer::json(SandboxChinese::refusal("Payment session not found"));
    // The subscription counts as active exactly when the charge is paid; a pending or failed one
    // still gets a successful answer, with its status inside.
    const bool paid = charge->status == QLatin1String("paid");
    return FakeBackend::Answer::json(
        {{"success", true}, {"data", {{"payment_status", text(charge->status)}, {"subscription_activated", paid}}}});
}

// ---- order channel ----

FakeBackend::Answer SandboxPayments::createOrder(const FakeBackend::Request& request)
{
    const Json body = request.json();
    if (!body.is_object())
        return refused(QStringLiteral("Invalid request body"));
    // Checked before pricing, so an unsupported type is refused first, even if the plan is wrong
    // too.
    const QString type = textOf(body, "paymentType");
    if (type != QLatin1String("alipay") && type != QLatin1String("wechat"))
        return refused(QStringLiteral("Unsupported payment type"));
    QString refusal;
    const std::optional<Charge> charge = price(body.value("planId", Json()), body.value("voucherCode", Json()), refusal);
    if (!charge)
        return refused(refusal);
    const QString reference = remember(*charge, "QV2026");
    const QString page = pageUrl(reference);
    // The charge is kept in dollars and converted to yuan only for the answer, here and in
    // queryOrder() by the same rule, so both report the same amount. "voucher_code" is null when
    // no voucher was used.
    return FakeBackend::Answer::json({{"success", true},
                                      {"message", "Order created"},
                                      {"data",
                                       {{"out_trade_no", text(reference)},
                                        {"pay_url", text(page)},
                                        {"qr_code", text(page)},
                                        {"amount_cny", cents(charge->total * cnyPerUsd)},
                                        {"amount_usd", charge->total},
                                        {"exchange_rate", cnyPerUsd},
                                        {"test_mode", true},
                                        {"original_amount", charge->original},
                                        {"discount_amount", charge->discount},
                                        {"voucher_code", charge->voucher.isEmpty() ? Json() : Json(text(charge->voucher))}}}});
}

FakeBackend::Answer SandboxPayments::queryOrder(const FakeBackend::Request& request)
{
    // A body that isn't an object gives an empty reference here, so it ends as an unknown order
    // rather than an exception.
    const Charge* charge = chargeFor(textOf(request.json(), "out_trade_no"));
    if (!charge)
        return FakeBackend::Answer::json(SandboxChinese::refusal("Order does not exist"));
    const bool paid = charge->status == QLatin1String("paid");
    Json data{{"paid", paid}, {"status", text(charge->status)}, {"amount", cents(charge->total * cnyPerUsd)}};
    return FakeBackend::Answer::json({{"success", true}, {"data", data}});
}

// ---- USDT ----

FakeBackend::Answer SandboxPayments::submitReceipt(const FakeBackend::Request& request)
{
    const Json body = request.json();
    if (!body.is_object())
        return refused(QStringLiteral("Invalid request body"));
    // The image is only decoded to see that it holds some bytes; it isn't stored or opened as a
    // picture.
    const QByteArray image = QByteArray::fromBase64(textOf(body, "receiptImageBase64").toLatin1());
    if (image.isEmpty())
        return refused(QStringLiteral("A receipt image is required"));
    QString refusal;
    const std::optional<Charge> charge = price(body.value("planId", Json()), body.value("voucherCode", Json()), refusal);
    if (!charge)
        return refused(refusal);
    // Counted after all the checks, so refused submissions don't add to the number of receipts.
    ++_receipts;
    const QString reference = remember(*charge, "rc_sandbox_");
    return FakeBackend::Answer::json({{"success", true},
                                      {"message", "Receipt received. We will review it and activate your plan within 24 hours."},
                                      {"data", {{"payment_id", text(reference)}, {"status", "pending_review"}}}});
}

// ---- the payment page ----

FakeBackend::Answer SandboxPayments::page(const FakeBackend::Request& request)
{
    // The first view carries its fields in the URL, a pressed button in the form body; both use
    // the same encoding, so one parser reads them.
    const QUrlQuery form(request.method == "POST" ? QString::fromUtf8(request.body) : request.query);
    const QString reference = form.queryItemValue(QStringLiteral("ref"));
    if (request.method == "POST") {
        const bool pay = form.queryItemValue(QStringLiteral("action")) == QLatin1String("pay");
        // Settles before the lookup below, so the reply already shows the outcome. The result is
        // ignored: sending the form again just shows the status the charge has. Any action other
        // than "pay" declines.
        settle(reference, pay);
    }
    // In the browser's language, as a payment provider's page is.
    const bool chinese = request.header("Accept-Language").startsWith("zh");
    const auto t = [chinese](const char* english, const char* zh) { return QByteArray(chinese ? zh : english); };
    const Charge* charge = chargeFor(reference);
    if (!charge)
        return FakeBackend::Answer::html(400, "<!DOCTYPE html><html><body><h1>" + t("Unknown payment", "未知的支付") + "</h1></body></html>");
    const QByteArray title = t("Quorvia sandbox payment", "Quorvia 沙盒支付");
    QByteArray html = "<!DOCTYPE html><html lang=\"" + t("en", "zh") + "\"><head><title>" + title + "</title></head><body><h1>" + title
                      + "</h1><p>" + escaped(chinese ? charge->planNameZh : charge->planName) + " &mdash; "
                      + escaped(money(charge->original));
    // The first line shows the original price, so the discount is listed only when there is one:
    // original, voucher, total. The entities stay outside escaped(), which would turn their "&"
    // into "&amp;".
    if (charge->discount > 0)
        html += "<br>" + t("Voucher ", "优惠券 ") + escaped(charge->voucher) + ": &minus;" + escaped(money(charge->discount));
    html += "<br><b>" + t("Total ", "合计 ") + escaped(money(charge->total)) + "</b></p><p>" + t("Reference ", "参考号 ")
            + escaped(charge->reference) + "</p>";
    // Only a pending charge gets buttons. Each is a form of its own with the reference and action
    // in hidden fields, so the page works without scripts.
    if (charge->status == QLatin1String("pending")) {
        for (const char* action : {"pay", "decline"})
            html += QByteArray("<form method=\"post\" action=\"") + pagePath + "\"><input type=\"hidden\" name=\"ref\" value=\""
                    + escaped(charge->reference) + "\"><input type=\"hidden\" name=\"action\" value=\"" + action
                    + "\"><button type=\"submit\">" + (std::string_view(action) == "pay" ? t("Pay", "支付") : t("Decline", "拒绝"))
                    + "</button></form>";
    } else {
        // Any status other than pending or paid, such as the "failed" that settle() sets, is shown
        // as declined.
        html += "<p><b>" + (charge->status == QLatin1String("paid") ? t("Paid", "已支付") : t("Declined", "已拒绝")) + "</b>"
                + t(": return to the Quorvia window.", "：请返回 Quorvia 窗口。") + "</p>";
    }
    html += "</body></html>";
    // The charset is stated because the page may contain Chinese text in UTF-8.
    return FakeBackend::Answer::raw(200, html, "text/html; charset=utf-8");
}
