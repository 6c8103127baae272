#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <optional>
#include <string>

namespace win32 {

// Text values of one key under HKEY_LOCAL_MACHINE, in its 64-bit view. The key inherits the
// rights of HKEY_LOCAL_MACHINE\SOFTWARE: every user may read it, only administrators and the
// system may create, change or remove what it holds.
class MachineRegistry
{
public:
    struct Text
    {
        std::optional<std::wstring> value; // nothing when the key or the value is missing
        SystemResult failure;              // why the read failed
    };

    static Text read(const std::wstring& subKey, const std::wstring& name);
    // The key is created when missing; an empty text removes the value.
    static SystemResult write(const std::wstring& subKey, const std::wstring& name, const std::wstring& text);
};

} // namespace win32
