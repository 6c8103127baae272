#pragma once

#include "platform/RegistryReader.h"

// The registry reader of Windows, over the Win32 layer's CurrentUserRegistry.
class Win32RegistryReader final : public RegistryReader
{
public:
    Value read(const QString& subKey, const QString& name) const override;
};
