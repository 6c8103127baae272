#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class FakeBackend;
class SandboxDriver;

// The demo account for a while as a free one, as the backend reports such an account: the
// free plan, 40 minutes left today and a check-in streak, either still to check in today or
// checked in. Afterwards the premium account is back.
namespace FreeAccountSteps {

enum class Checkin { required, done };

QCoro::Task<> asFreeAccount(SandboxDriver& driver, FakeBackend& backend, Checkin checkin,
                            std::function<QCoro::Task<>()> shots);

// The home tab of the free account in both check-in states ("home-free-checkin-required-en",
// "home-free-checked-in-en").
QCoro::Task<> shootHomeVariants(SandboxDriver& driver, FakeBackend& backend, QString code);

// The free demo account itself, signed in through the sign-in screen as a user would: its
// home, servers and plans tabs ("free-account-HomeFragment-en", ...); then the premium demo
// account is signed in again.
QCoro::Task<> shootSignedInFreeAccount(SandboxDriver& driver, QString code);
// The free demo account after its check-in (which stays done for the rest of the run), once
// its profile has been read again: the home tab in English and Chinese
// ("free-account-checked-in-HomeFragment-en", ...); then the premium demo account again.
QCoro::Task<> shootFreeAccountCheckedIn(SandboxDriver& driver);

// The premium demo account signed out with Los Angeles 1 (premium) selected, then the free
// demo account, checked in today, signed in: a free server is selected
// ("free-account-after-premium-sign-out") and Connect connects to it with no check-in
// ("free-account-free-server-connected"); then the premium demo account again. True when it did.
QCoro::Task<bool> signOutOnPremiumServer(SandboxDriver& driver);

// The premium demo account signed out on Los Angeles 1 (premium) while the list has no free
// server, then the free demo account signed in: it stays on that server and its home tab says
// why ("free-account-premium-server-kept-<code>"); then the whole list and the premium demo
// account again.
QCoro::Task<> shootPremiumServerKept(SandboxDriver& driver, FakeBackend& backend, QString code);

// The free demo account's road to a premium server: Connect offers the check-in
// ("free-account-premium-checkin"), after which the tunnel comes up with the hour the
// check-in granted ("free-account-premium-connected"); then the premium demo account again.
// True when it connected with 60 minutes left.
QCoro::Task<bool> premiumRoad(SandboxDriver& driver);

} // namespace FreeAccountSteps
