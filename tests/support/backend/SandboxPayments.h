#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "support/backend/FakeBackend.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// The sandbox backend's till: the plan catalogue with its prices, card checkout sessions,
// order-channel orders, the USDT settings and receipts. Every amount is the backend's own,
// worked out from the plan's price and the voucher book, whatever the client sends.
//
// Each session and order has a payment page on the backend's first origin
// ("/sandbox/pay?ref=<reference>"): its "Pay" button settles the charge as paid, "Decline" as
// failed. With paidAfter set, a charge still open after that long counts as paid as well.
class SandboxPayments : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* pagePath = "/sandbox/pay";
    static constexpr double cnyPerUsd = 7.2;

    explicit SandboxPayments(FakeBackend& backend);

    void install();
    void setPaidAfter(std::optional<Millis> delay) { _paidAfter = delay; }

    static Json plans();
    static std::optional<double> priceOf(int planId);

    QString pageUrl(const QString& reference) const;
    // A URL of the payment page on a sandbox backend listening on port: HTTPS, a host that is
    // an IPv4 address in 127/8 (no name, however it begins), that port and the page's path.
    static bool isPageUrl(const QUrl& url, int port);
    // What the page's buttons do; false for an unknown or already settled charge.
    bool settle(const QString& reference, bool paid);
    // "pending", "paid" or "failed"; empty for an unknown reference.
    QString statusOf(const QString& reference) const;
    // The reference of the newest charge (empty before the first).
    const QString& latestReference() const { return _latest; }
    int receiptsReceived() const { return _receipts; }

private:
    struct Charge
    {
        QString reference;
        QString planName;
        QString planNameZh;
        double original = 0;
        double discount = 0;
        double total = 0;
        QString voucher;
        QString status = QStringLiteral("pending");
        QElapsedTimer age;
    };

    // The priced charge for a plan and an optional voucher, or the refusal's text.
    std::optional<Charge> price(const Json& planId, const Json& voucher, QString& refusal) const;
    QString remember(Charge charge, const char* prefix);
    Charge* chargeFor(const QString& reference);

    FakeBackend::Answer createSession(const FakeBackend::Request& request);
    FakeBackend::Answer verifySession(const FakeBackend::Request& request);
    FakeBackend::Answer createOrder(const FakeBackend::Request& request);
    FakeBackend::Answer queryOrder(const FakeBackend::Request& request);
    FakeBackend::Answer submitReceipt(const FakeBackend::Request& request);
    FakeBackend::Answer page(const FakeBackend::Request& request);

    FakeBackend& _backend;
    QHash<QString, Charge> _charges;
    QString _latest;
    int _counter = 0;
    int _receipts = 0;
    std::optional<Millis> _paidAfter;
};
