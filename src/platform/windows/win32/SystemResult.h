#pragma once

#include <cstdint>
#include <string>

namespace win32 {

// The outcome of a call into the system: success, or what failed with the system's error code.
struct SystemResult
{
    std::uint32_t errorCode = 0;
    std::wstring error; // empty on success

    bool ok() const { return error.empty(); }

    static SystemResult success() { return {}; }
    // "<what> (system error 0x0000002a)".
    static SystemResult failure(const std::wstring& what, std::uint32_t code);
    // failure() with the calling thread's last-error code.
    static SystemResult lastFailure(const std::wstring& what);
    // The code as every message of the client shows it: "0x" and eight hexadecimal digits.
    static std::wstring codeText(std::uint32_t code);
};

} // namespace win32
