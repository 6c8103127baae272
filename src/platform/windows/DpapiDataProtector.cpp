#include "platform/windows/DpapiDataProtector.h"

#include "base/Console.h"

#include <windows.h>
#include <dpapi.h>

namespace {
DATA_BLOB blobOf(const QByteArray& bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

QByteArray takeBlob(DATA_BLOB& blob)
{
    QByteArray bytes(reinterpret_cast<const char*>(blob.pbData), int(blob.cbData));
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}
} // namespace

QByteArray DpapiDataProtector::protect(const QByteArray& plain)
{
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Quorvia", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        Console::log("DataProtector", QString("Protection failed (error %1)").arg(GetLastError()));
        return {}; // never fall back to storing plainly
    }
    return takeBlob(out);
}

std::optional<QByteArray> DpapiDataProtector::unprotect(const QByteArray& protectedBytes)
{
    if (protectedBytes.isEmpty())
        return std::nullopt;
    DATA_BLOB in = blobOf(protectedBytes);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}
