/*
 * Builds the one-line text of an event, with a space for the T in the ISO stamp and the address
 * only when present.
 */
#include "services/engine/DnsPollutionEvent.h"

QString DnsPollutionEvent::toString() const
{
    QString stamp = timestamp.toLocal().toIsoString();
    stamp.replace(QLatin1Char('T'), QLatin1Char(' '));
    QString text = stamp + QStringLiteral(": DNS Pollution - ") + host + QStringLiteral(" resolved via ") + method
        + QStringLiteral(": ") + reason;
    if (suspiciousIP)
        text += QStringLiteral(" (IP: ") + *suspiciousIP + QLatin1Char(')');
    return text;
}
