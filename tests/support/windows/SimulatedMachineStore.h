#pragma once

#include "platform/MachineStore.h"

#include <memory>

class SimulatedWindows;

// The machine store over the simulated machine's registry, as Windows keeps it: REG_SZ values
// of HKEY_LOCAL_MACHINE\SOFTWARE\Quorvia\Quorvia, which no program of the user can change.
// They outlive a restart of the client (a new process finds them) as the machine does.
class SimulatedMachineStore final : public MachineStore
{
public:
    static constexpr auto key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvia\\Quorvia";

    explicit SimulatedMachineStore(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    Read read(const QString& name) const override;
    bool write(const QString& name, const QString& value, QString* error = nullptr) override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
