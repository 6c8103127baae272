#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace win32 {

// Data protection for the current Windows user (CryptProtectData / CryptUnprotectData): only
// the same account on the same computer can unprotect what was protected.
class CurrentUserProtection
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Result
    {
        std::optional<Bytes> bytes;   // nothing on a failure, never the input
        std::uint32_t errorCode = 0;  // the system's reason for a failure
    };

    static Result protect(std::span<const std::uint8_t> plain);
    // Fails for data of another user or computer, and for tampered or foreign bytes.
    static Result unprotect(std::span<const std::uint8_t> sealed);
};

} // namespace win32
