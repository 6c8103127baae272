#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The plans tab with a selected plan, the checkout with each method (the USDT one with a
// receipt), and the order dialog waiting and paid, for the screenshot tool.
namespace PaymentScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code);
// The tour's purchase: the plans tab's Purchase, the order channel, and the checkout closing
// once the order is paid. True when the checkout page closed.
QCoro::Task<bool> buyWithOrderChannel(SandboxDriver& driver);

} // namespace PaymentScreenshots
