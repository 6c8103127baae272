#pragma once

#include <QStringList>

class NetworkInterfaceList;

// The machine's adapters with their addresses, and the other VPN or virtual adapters among
// them that are known to disturb the tunnel.
class NetworkInfoSection
{
public:
    static QStringList lines(const NetworkInterfaceList* interfaces);

    // The conflicting-adapter word in the lower-cased name, or empty; our own adapter never
    // counts.
    static QString conflictWord(const QString& interfaceName);
};
