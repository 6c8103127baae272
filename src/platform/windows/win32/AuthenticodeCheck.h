#pragma once

#include "platform/windows/win32/HeldFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace win32 {

// The Authenticode check of a program before the client starts it: a valid signature whose
// chain the system trusts (WinVerifyTrust, revocation from the cache only, no dialog) and a
// signer whose name is the expected publisher. The file is held against writers from the
// moment it is opened, and the check reads it through that very handle.
class AuthenticodeCheck
{
public:
    struct Verdict
    {
        bool trusted = false;
        std::wstring signer;             // the signing certificate's name, when the signature is valid
        std::wstring reason;             // why the file was refused
        std::uint32_t status = 0;        // WinVerifyTrust's answer (0 when it was valid)
        std::shared_ptr<HeldFile> hold;  // kept only for a trusted file, until it has been started
    };

    static Verdict verify(const std::wstring& path, const std::wstring& expectedPublisher);
    // The check on a file already held; the verdict keeps the hold when the file is trusted.
    static Verdict verifyHeld(std::shared_ptr<HeldFile> held, const std::wstring& expectedPublisher);
};

} // namespace win32
