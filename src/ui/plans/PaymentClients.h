#pragma once

#include <memory>

class PaymentService;
class TarvoService;
class VoucherService;

// The checkout's backend clients, made together on first use against the backend's first
// domain at that time and kept for the page, so that its voucher and every road talk to one
// address.
class PaymentClients
{
public:
    PaymentClients();
    ~PaymentClients();

    void ensure();
    PaymentService& payment();
    // Shared: the order dialog keeps asking it after the road handed the order over.
    std::shared_ptr<TarvoService> tarvo();
    VoucherService& voucher();

private:
    std::unique_ptr<PaymentService> _payment;
    std::shared_ptr<TarvoService> _tarvo;
    std::unique_ptr<VoucherService> _voucher;
};
