/*
 * Lists the interfaces Qt reports, unfiltered: inactive ones, loopback and those without addresses
 * are included, the last with an empty address list.
 */
#include "platform/qt/QtNetworkInterfaceList.h"

#include <QNetworkInterface>

QList<NetworkInterfaceList::Interface> QtNetworkInterfaceList::interfaces() const
{
    QList<Interface> found;
    for (const QNetworkInterface& system : QNetworkInterface::allInterfaces()) {
        Interface entry;
        entry.name = system.humanReadableName();
        for (const QNetworkAddressEntry& address : system.addressEntries())
            entry.addresses << address.ip().toString();
        found << entry;
    }
    return found;
}
