#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// One value of a key under HKEY_CURRENT_USER, read exactly as stored: its type and its bytes,
// never through a console code page.
struct RegistryValue
{
    enum class Status { found, absent, failed };

    Status status = Status::failed;
    std::uint32_t type = 0;          // REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, ...
    std::vector<std::uint8_t> bytes; // the data as stored
    SystemResult failure;            // why a read failed
};

class CurrentUserRegistry
{
public:
    // A missing key or value is absent; any other error is a failed read.
    static RegistryValue read(const std::wstring& subKey, const std::wstring& name);

    // The type's name as reg.exe spells it ("REG_SZ"); empty for a type reg.exe cannot write.
    static std::wstring typeName(std::uint32_t type);
    // The data as reg.exe's "/d" takes it back: the text of a REG_SZ or REG_EXPAND_SZ
    // (unexpanded, without its terminating NUL), the strings of a REG_MULTI_SZ joined by "\0",
    // a REG_BINARY in upper-case hexadecimal, a REG_DWORD or REG_QWORD in decimal. Nothing, with
    // why, when the bytes cannot be written back that way (a type reg.exe cannot write, a text
    // with a NUL inside, an odd length, a string of a REG_MULTI_SZ that is empty or holds "\0").
    static std::optional<std::wstring> dataText(const RegistryValue& value, std::wstring* why = nullptr);
};

} // namespace win32
