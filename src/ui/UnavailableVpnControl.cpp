/*
 * Answers a connect with a stored error text and the changed signal.
 */
#include "ui/UnavailableVpnControl.h"

QCoro::Task<> UnavailableVpnControl::connectSelected()
{
    _errorMessage = QStringLiteral("The VPN controller is not part of this build");
    emit changed();
    co_return;
}
