#pragma once

#include <QString>
#include <stdexcept>

// The error of the order-channel, USDT and voucher clients. It carries a message for the user;
// its text form (what()) is "Exception: " followed by that message, and that text is what a
// wrapping error quotes.
class PaymentClientException : public std::runtime_error
{
public:
    explicit PaymentClientException(const QString& message)
        : std::runtime_error(("Exception: " + message).toStdString()), _message(message)
    {
    }

    const QString& message() const { return _message; }

private:
    QString _message;
};
