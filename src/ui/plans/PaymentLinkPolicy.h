#pragma once

#include <QString>
#include <QUrl>

// Which addresses from a backend answer the payment screens may hand to the system. A checkout
// page and a QR image come only over https; an order's wallet link also in the two wallet
// apps' own schemes. Anything else (http, javascript:, file:, another program's scheme) would
// let a forged answer open a local file or start a program, so it is refused before the URL
// launcher is ever asked.
class PaymentLinkPolicy
{
public:
    enum class Kind { checkoutPage, walletLink, qrImage };

    static bool isAllowed(const QString& address, Kind kind);
    // Why an address is refused, for the log (it names the scheme, never the address, which
    // may carry a session); empty when it is allowed.
    static QString refusalReason(const QString& address, Kind kind);
    // Asks the system's URL launcher only for an allowed address: true when it could open it
    // and took it.
    static bool open(const QString& address, Kind kind);

private:
    static bool _isHttpsWithHost(const QUrl& url);
    static bool _isWalletScheme(const QUrl& url);
};
