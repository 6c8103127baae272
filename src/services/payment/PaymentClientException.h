#pragma once

#include "base/LocalizedError.h"

#include <QString>

// The error of the order-channel, USDT and voucher clients. It carries a message for the user;
// its text form (what()) is "Exception: " followed by that message, and that text is what a
// wrapping error quotes. Where the message has a Chinese form (a short text in place of an
// answer that was not JSON), chinese() reads "Exception: " and that form.
class PaymentClientException : public LocalizedError
{
public:
    explicit PaymentClientException(const QString& message) : PaymentClientException(message, message) {}
    PaymentClientException(const QString& message, const QString& chineseMessage)
        : LocalizedError("Exception: " + message, "Exception: " + chineseMessage), _message(message)
    {
    }

    // The failure of a step, quoted after a prefix of this client ("Error creating Tarvo order: ").
    static PaymentClientException wrapping(const QString& prefix, const std::exception& failure)
    {
        return PaymentClientException(prefix + QString::fromUtf8(failure.what()),
                                      prefix + LocalizedError::chineseOf(failure));
    }

    const QString& message() const { return _message; }

private:
    QString _message;
};
