/*
 * Cuts the text at its dots and checks each part, without trimming, so a blank at either end fails
 * it.
 */
#include "platform/windows/Ipv4Text.h"

#include <QStringList>

bool Ipv4Text::isStrictDottedQuad(const QString& text)
{
    const QStringList octets = text.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString& octet : octets) {
        // "0" passes, "00" and "01" do not; three digits cannot overflow toInt below.
        if (octet.isEmpty() || octet.size() > 3 || (octet.size() > 1 && octet.startsWith(QLatin1Char('0'))))
            return false;
        for (const QChar c : octet)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (octet.toInt() > 255)
            return false;
    }
    return true;
}
