#pragma once

#include <QByteArray>
#include <QCoroTask>

class FakeBackend;
class SandboxDriver;

// The tour's visit of each road the sandbox backend answers, each outcome in its screenshot.
// Each step answers whether the road ended as it should.
namespace RoadSteps {

// On the sign-in screen: "Forgot Password?", an address and its confirmation.
QCoro::Task<bool> resetPassword(SandboxDriver& driver);
// Presses "Pay" or "Decline" on the sandbox's payment page once it has opened, and closes it.
QCoro::Task<bool> pressOnPaymentPage(SandboxDriver& driver, QByteArray action);
// The Basic plan's checkout: a refused and an accepted voucher, then the card paid on its page.
QCoro::Task<bool> voucherAndCard(SandboxDriver& driver);
// The Premium Yearly plan's checkout with USDT and SAVE10 typed, not applied: the card names
// the discounted amount, the receipt is picked and submitted, and it claims that amount.
QCoro::Task<bool> usdtReceipt(SandboxDriver& driver, FakeBackend& backend);
// The help tab's "Upload Diagnostic Log".
QCoro::Task<bool> uploadLog(SandboxDriver& driver);
// The update offered with an installer the signature check refuses, and "Update Now".
QCoro::Task<bool> updateRefusedBySignature(SandboxDriver& driver, FakeBackend& backend);

} // namespace RoadSteps
