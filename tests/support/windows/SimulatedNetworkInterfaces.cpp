/*
 * Builds the interface list from the host's current adapters at each call and closes it with a
 * loopback entry. Once the host is gone the list is empty, without even the loopback.
 */
#include "support/windows/SimulatedNetworkInterfaces.h"

#include "support/windows/SimulatedWindows.h"

QList<NetworkInterfaceList::Interface> SimulatedNetworkInterfaces::interfaces() const
{
    QList<Interface> found;
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    if (!host)
        return found;
    for (const SimAdapter& adapter : host->adapters()) {
        Interface entry;
        entry.name = adapter.name;
        // An adapter without an address is still listed.
        if (!adapter.ipv4Address.isEmpty())
            entry.addresses << adapter.ipv4Address;
        found << entry;
    }
    found << Interface{QStringLiteral("Loopback Pseudo-Interface 1"), {QStringLiteral("127.0.0.1")}};
    return found;
}
