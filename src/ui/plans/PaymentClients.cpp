/*
 * Builds the three payment clients together on first use; every accessor calls ensure() first, so
 * they may be asked for in any order.
 */
#include "ui/plans/PaymentClients.h"

#include "services/backend/HttpExchange.h"
#include "services/payment/PaymentService.h"
#include "services/payment/TarvoService.h"
#include "services/payment/VoucherService.h"

#include <QNetworkAccessManager>

namespace {

std::shared_ptr<QNetworkAccessManager> paymentClientsNetwork()
{
    return std::shared_ptr<QNetworkAccessManager>(HttpExchange::newClient());
}

} // namespace

PaymentClients::PaymentClients() = default;
PaymentClients::~PaymentClients() = default;

void PaymentClients::ensure()
{
    // _voucher is assigned last, so finding it set means the other two are set as well. Keep it
    // last: if a constructor throws midway, the next call then builds all three again.
    if (_voucher)
        return;
    const QString baseUrl = HttpExchange::firstDomain() + QStringLiteral("/quorviaadmin/admin");
    _payment = std::make_unique<PaymentService>(baseUrl, paymentClientsNetwork());
    _tarvo = std::make_shared<TarvoService>(baseUrl, paymentClientsNetwork());
    _voucher = std::make_unique<VoucherService>(baseUrl);
}

PaymentService& PaymentClients::payment()
{
    ensure();
    return *_payment;
}

std::shared_ptr<TarvoService> PaymentClients::tarvo()
{
    ensure();
    return _tarvo;
}

VoucherService& PaymentClients::voucher()
{
    ensure();
    return *_voucher;
}
