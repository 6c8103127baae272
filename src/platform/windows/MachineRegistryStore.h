#pragma once

#include "platform/MachineStore.h"

// The machine store of Windows: values of HKEY_LOCAL_MACHINE\SOFTWARE\Quorvia\Quorvia, over
// the Win32 layer's MachineRegistry.
class MachineRegistryStore final : public MachineStore
{
public:
    Read read(const QString& name) const override;
    bool write(const QString& name, const QString& value, QString* error = nullptr) override;
};
