/*
 * Checks that bytes sealed by CurrentUserProtection open again unchanged, and that damaged or
 * foreign bytes are refused. Both directions return a Result with optional bytes and an error
 * code, so an empty secret differs from a failure. The helpers build recognisable plain text and,
 * by calling the system directly, sealed data that never went through the class. All of it runs as
 * the current user, to whom the system binds the data.
 */
#include "platform/windows/win32/CurrentUserProtection.h"
#include "support/win32/Win32Test.h"

#include <algorithm>
#include <string>
#include <windows.h>
#include <dpapi.h>

using win32::CurrentUserProtection;
using Bytes = CurrentUserProtection::Bytes;

namespace {

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A recognisable secret of the given size.
Bytes secretOf(std::size_t size)
{
    const std::string pattern = "token-Quorvia-7f3a-";
    Bytes bytes(size);
    // The pattern has 19 characters and repeats, so byte 19 is a 't' again.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(pattern[i % pattern.size()]);
    return bytes;
}

bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Protected by the system for this user, but not through the class (another program's data).
Bytes protectedElsewhere(const Bytes& plain, const Bytes& entropy)
{
    // DATA_BLOB takes non-const pointers, though the system only reads these two inputs.
    DATA_BLOB in{DWORD(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB extra{DWORD(entropy.size()), const_cast<BYTE*>(entropy.data())};
    DATA_BLOB out = {};
    // The flag makes the call fail rather than wait for a prompt. An empty result stands for that
    // failure, so callers have to check it.
    if (!CryptProtectData(&in, L"other", entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    // The system allocated this buffer: it has to be copied before LocalFree() gives it back.
    Bytes sealed(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return sealed;
}

} // namespace

W32_TEST(CurrentUserProtectionTest, roundTripsEveryLength)
{
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(1024 * 1024)}) {
        win32test::Row row(std::to_string(size) + " bytes");
        const Bytes plain = secretOf(size);
        const CurrentUserProtection::Result sealed = CurrentUserProtection::protect(plain);
        W32_VERIFY2(sealed.bytes.has_value(), "error " + std::to_string(sealed.errorCode));
        W32_VERIFY(sealed.bytes->size() > plain.size());
        // 19 bytes are one whole pattern. A shorter text has no such range, and a single byte
        // would turn up in sealed data by chance.
        if (size >= 19)
            W32_VERIFY2(!contains(*sealed.bytes, Bytes(plain.begin(), plain.begin() + 19)),
                        "the protected bytes carry the plain text");
        const CurrentUserProtection::Result opened = CurrentUserProtection::unprotect(*sealed.bytes);
        W32_VERIFY2(opened.bytes.has_value(), "error " + std::to_string(opened.errorCode));
        // For size 0 this compares two empty vectors; the check for a value above is what proves
        // success.
        W32_COMPARE(*opened.bytes, plain);
    }
}

W32_TEST(CurrentUserProtectionTest, tamperedBytesAreRefused)
{
    const Bytes plain = secretOf(1024 * 1024);
    const Bytes sealed = *CurrentUserProtection::protect(plain).bytes;
    struct Tampering
    {
        const char* name;
        Bytes bytes;
    };
    Bytes signatureFlipped = sealed;
    signatureFlipped[sealed.size() - 5] ^= 0x01;
    Bytes payloadFlipped = sealed;
    // With 1 MiB of plain text the middle byte lies well inside the payload, away from what
    // surrounds it.
    payloadFlipped[sealed.size() / 2] ^= 0x80;
    const Bytes truncated(sealed.begin(), sealed.end() - 1);
    const Tampering rows[] = {
        {"a bit of the signature", signatureFlipped},
        {"a bit of the payload", payloadFlipped},
        {"the last byte cut", truncated},
        {"plain bytes", bytesOf("not protected at all")},
        {"empty", {}},
    };
    for (const Tampering& tampering : rows) {
        win32test::Row row(tampering.name);
        const CurrentUserProtection::Result opened = CurrentUserProtection::unprotect(tampering.bytes);
        W32_VERIFY(!opened.bytes.has_value());
        W32_VERIFY(opened.errorCode != 0);
    }
}

W32_TEST(CurrentUserProtectionTest, foreignDataIsRefused)
{
    const Bytes plain = bytesOf("a secret of another program");
    // Bound to a secret that this client never has, as another user's data is to their key.
    const Bytes withEntropy = protectedElsewhere(plain, bytesOf("someone else's entropy"));
    // Protected for this user but without the client's own layout.
    const Bytes withoutLayout = protectedElsewhere(plain, {});
    // Empty bytes are refused anyway, so a failed setup would let the checks below pass without
    // testing anything.
    W32_VERIFY(!withEntropy.empty() && !withoutLayout.empty());
    W32_VERIFY(!CurrentUserProtection::unprotect(withEntropy).bytes.has_value());
    // Windows itself would open these bytes for the same user, as no entropy was given, so the
    // refusal has to come from the class.
    W32_VERIFY(!CurrentUserProtection::unprotect(withoutLayout).bytes.has_value());
}
