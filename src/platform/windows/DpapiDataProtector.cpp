/*
 * Passes byte arrays through CurrentUserProtection and copies the results back into QByteArray.
 * The two directions report failure differently: protect() logs the error code and returns an
 * empty array, while unprotect() returns nullopt without logging.
 */
#include "platform/windows/DpapiDataProtector.h"

#include "base/Console.h"
#include "platform/windows/win32/CurrentUserProtection.h"

#include <span>

namespace {
// A view, not a copy: the QByteArray must outlive the span, as the arguments do during the calls
// below.
std::span<const std::uint8_t> bytesOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

QByteArray toByteArray(const win32::CurrentUserProtection::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}
} // namespace

QByteArray DpapiDataProtector::protect(const QByteArray& plain)
{
    const win32::CurrentUserProtection::Result sealed = win32::CurrentUserProtection::protect(bytesOf(plain));
    if (!sealed.bytes) {
        Console::log("DataProtector", QString("Protection failed (error %1)").arg(sealed.errorCode));
        return {}; // never fall back to storing plainly
    }
    return toByteArray(*sealed.bytes);
}

std::optional<QByteArray> DpapiDataProtector::unprotect(const QByteArray& protectedBytes)
{
    const win32::CurrentUserProtection::Result opened = win32::CurrentUserProtection::unprotect(bytesOf(protectedBytes));
    // Failure is nullopt, so an empty plaintext can be told apart from it.
    if (!opened.bytes)
        return std::nullopt;
    return toByteArray(*opened.bytes);
}
