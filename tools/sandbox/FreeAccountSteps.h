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

} // namespace FreeAccountSteps
