#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The machine's network interfaces as the system's own interface list shows them.
class NetworkInterfaceList
{
public:
    struct Interface
    {
        QString name;          // the name the user sees ("Ethernet 3")
        QStringList addresses; // its IP addresses as text
    };

    virtual ~NetworkInterfaceList() = default;
    virtual QList<Interface> interfaces() const = 0;
};
