#pragma once

#include "platform/RegistryReader.h"

#include <memory>

class SimulatedWindows;

// RegistryReader over the simulated machine's registry, as the Windows one reads the stored
// bytes: each value's type and data exactly, line breaks and blanks included; a text with a NUL
// inside is one reg.exe could not write back.
class SimulatedRegistryReader final : public RegistryReader
{
public:
    explicit SimulatedRegistryReader(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    Value read(const QString& subKey, const QString& name) const override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
