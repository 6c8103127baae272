#pragma once

#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// The checkout page as its payment roads and its voucher see it: the context of the view that
// shows it, the signed-in token, and the page's one close with true after a payment.
class PaymentRoadHost
{
public:
    virtual ScreenContext paymentContext() = 0;
    virtual std::optional<QString> paymentToken() const = 0;
    // Something the page shows changed.
    virtual void paymentStateChanged() = 0;
    virtual bool hasClosed() const = 0;
    // The user is fetched again (the payment changed the plan).
    virtual QCoro::Task<> refreshUser() = 0;
    // Closes the page with true, at most once.
    virtual void closeWithSuccess() = 0;
    // Closes the page with true while the user is fetched again behind it.
    virtual void refreshUserAndClose() = 0;

protected:
    ~PaymentRoadHost() = default;
};
