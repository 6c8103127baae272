#pragma once

#include "platform/NetworkInterfaceList.h"

#include <memory>

class SimulatedWindows;

// The system's interface list of the simulated machine: every adapter with its IPv4 address.
class SimulatedNetworkInterfaces final : public NetworkInterfaceList
{
public:
    explicit SimulatedNetworkInterfaces(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    QList<Interface> interfaces() const override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
