/*
 * Seals bytes for the current user and opens them again. protect() puts a format byte in front of
 * the input before encrypting, and unprotect() demands and strips that byte, so the two must
 * change together. Temporary buffers that held plain text are wiped before they are released.
 */
#include "platform/windows/win32/CurrentUserProtection.h"

#include <windows.h>
#include <dpapi.h>

namespace win32 {

namespace {
// Every protected text opens with this byte: some systems refuse to protect an empty input,
// and the byte makes every input non-empty and names the layout of what follows.
constexpr std::uint8_t formatVersion = 1;

// The blob only borrows the bytes, so they must outlive the system call. The const_cast is for the
// structure's type; the blobs made here are used as input only.
DATA_BLOB blobOf(std::span<const std::uint8_t> bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = const_cast<BYTE*>(bytes.data());
    return blob;
}

// Copies the system's output and wipes and frees its buffer.
CurrentUserProtection::Bytes takeBlob(DATA_BLOB& blob)
{
    CurrentUserProtection::Bytes bytes(blob.pbData, blob.pbData + blob.cbData);
    if (blob.pbData) {
        SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    return bytes;
}

// A failure never carries code 0, which would read as success.
CurrentUserProtection::Result failed(DWORD code)
{
    return {std::nullopt, code ? std::uint32_t(code) : std::uint32_t(ERROR_INVALID_DATA)};
}
} // namespace

CurrentUserProtection::Result CurrentUserProtection::protect(std::span<const std::uint8_t> plain)
{
    // Leaves room for the format byte: the framed size must still fit a DWORD.
    if (plain.size() >= MAXDWORD)
        return failed(ERROR_INVALID_PARAMETER);
    Bytes framed;
    framed.reserve(plain.size() + 1);
    framed.push_back(formatVersion);
    framed.insert(framed.end(), plain.begin(), plain.end());
    DATA_BLOB in = blobOf(framed);
    DATA_BLOB out = {};
    const BOOL protectedOk =
        CryptProtectData(&in, L"Quorvia", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    // Taken at once, before a later call can replace the thread's last error.
    const DWORD code = protectedOk ? 0 : GetLastError();
    SecureZeroMemory(framed.data(), framed.size());
    if (!protectedOk)
        return failed(code);
    return {takeBlob(out), 0};
}

CurrentUserProtection::Result CurrentUserProtection::unprotect(std::span<const std::uint8_t> sealed)
{
    if (sealed.empty() || sealed.size() >= MAXDWORD)
        return failed(ERROR_INVALID_DATA);
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return failed(GetLastError());
    Bytes framed = takeBlob(out);
    // Data that decrypts but lacks the format byte was not sealed by protect(). A lone format byte
    // is valid and gives an empty plain text.
    if (framed.empty() || framed.front() != formatVersion) {
        SecureZeroMemory(framed.data(), framed.size());
        return failed(ERROR_INVALID_DATA);
    }
    Bytes plain(framed.begin() + 1, framed.end());
    SecureZeroMemory(framed.data(), framed.size());
    return {std::move(plain), 0};
}

} // namespace win32
