/*
 * Gives each checkout stage its fixed text; the switch has no default, so a compiler can warn
 * about an enumerator left out, and a value outside the enum yields an empty string.
 */
#include "services/payment/StripePaymentStatus.h"

QString toText(StripePaymentStatus status)
{
    switch (status) {
    case StripePaymentStatus::checkoutOpened:
        return "StripePaymentStatus.checkoutOpened";
    case StripePaymentStatus::waitingForPayment:
        return "StripePaymentStatus.waitingForPayment";
    case StripePaymentStatus::paymentSucceeded:
        return "StripePaymentStatus.paymentSucceeded";
    case StripePaymentStatus::paymentFailed:
        return "StripePaymentStatus.paymentFailed";
    case StripePaymentStatus::timeout:
        return "StripePaymentStatus.timeout";
    }
    return {};
}
