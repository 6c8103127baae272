#pragma once

#include "platform/WintunLoader.h"

// The real loader on Windows, over the Win32 layer's WintunLibrary: the library at the full path
// only, never one that the system's search order would find.
class WintunLibraryLoader final : public WintunLoader
{
public:
    WintunBinding load(const QString& fullPath) override;
};
