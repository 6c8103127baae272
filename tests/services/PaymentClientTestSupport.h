#pragma once

#include "services/PaymentClientException.h"
#include "support/TestCoro.h"

#include <QString>
#include <exception>

// The failure of a checkout client call as its caller sees it: the message of a
// PaymentClientException, else the error's text; empty when the call succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const PaymentClientException& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}
