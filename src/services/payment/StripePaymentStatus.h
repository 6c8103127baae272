#pragma once

#include <QMetaType>
#include <QString>

// The stages of one card checkout, in the order the checkout client reports them.
enum class StripePaymentStatus { checkoutOpened, waitingForPayment, paymentSucceeded, paymentFailed, timeout };

// "StripePaymentStatus." followed by the value's name.
QString toText(StripePaymentStatus status);

Q_DECLARE_METATYPE(StripePaymentStatus)
