#pragma once

#include <QCoroTask>
#include <QString>

class SandboxDriver;

// The plans tab with a selected plan, the checkout with each method (the USDT one with a
// receipt), and the order dialog waiting and paid, for the screenshot tool.
namespace PaymentScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code);

} // namespace PaymentScreenshots
