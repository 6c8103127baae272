/*
 * Reads values under the current user's key as raw bytes and turns them into the text that reg.exe
 * accepts. read() reports found, absent or failed; dataText() then picks a converter by type and
 * refuses whatever would not survive the round trip. The helpers return nothing on refusal and put
 * the reason in why. typeName() and dataText() must cover the same types, since a caller needs
 * both to write a value back.
 */
#include "platform/windows/win32/CurrentUserRegistry.h"

#include <algorithm>
#include <windows.h>

namespace win32 {

namespace {

// Lets a caller refuse in one return statement; why may be null.
std::optional<std::wstring> refused(std::wstring* why, const wchar_t* reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

// The UTF-16 units of the bytes; nothing for an odd length.
std::optional<std::wstring> unitsOf(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::wstring units(bytes.size() / 2, L'\0');
    // The low byte comes first: the bytes 61 00 give 0x0061, "a".
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = wchar_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return units;
}

std::uint64_t littleEndian(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t value = 0;
    // Goes from the last byte down, so the most significant one is shifted in first: 01 02 00 00
    // gives 0, 0, 2 and then 2 * 256 + 1 = 513.
    for (std::size_t i = bytes.size(); i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

std::optional<std::wstring> stringText(const std::vector<std::uint8_t>& bytes, std::wstring* why)
{
    std::optional<std::wstring> units = unitsOf(bytes);
    if (!units)
        return refused(why, L"a text of an odd number of bytes");
    // Takes off one terminator at most. A text stored without one is accepted as it is, while "a"
    // followed by two NULs keeps one and is refused below.
    if (!units->empty() && units->back() == L'\0')
        units->pop_back();
    if (units->find(L'\0') != std::wstring::npos)
        return refused(why, L"a text with a NUL inside");
    return units;
}

std::optional<std::wstring> multiStringText(const std::vector<std::uint8_t>& bytes, std::wstring* why)
{
    std::optional<std::wstring> units = unitsOf(bytes);
    if (!units)
        return refused(why, L"a text of an odd number of bytes");
    // The list ends with an empty string: "a\0b\0\0" (or only "\0" when it is empty).
    while (!units->empty() && units->back() == L'\0')
        units->pop_back();
    std::wstring joined;
    std::size_t start = 0;
    // "a\0b" with its final NULs gone gives item "a" (start 0, end 1), then "b" (start 2). The
    // last item has no NUL after it, so find() returns npos and min() turns that into the end of
    // the text.
    while (start < units->size()) {
        const std::size_t end = std::min(units->find(L'\0', start), units->size());
        const std::wstring item = units->substr(start, end - start);
        // Closing NULs are already gone, so an empty item lies before a later string; reg.exe's
        // separator form cannot express it.
        if (item.empty())
            return refused(why, L"an empty string inside a list");
        // Such a string would be split in two when written back.
        if (item.find(L"\\0") != std::wstring::npos)
            return refused(why, L"a string holding \"\\0\", reg.exe's separator");
        if (!joined.empty())
            joined += L"\\0";
        joined += item;
        start = end + 1;
    }
    return joined;
}

} // namespace

RegistryValue CurrentUserRegistry::read(const std::wstring& subKey, const std::wstring& name)
{
    RegistryValue value;
    HKEY key = nullptr;
    // A missing key counts as absent, like a missing value; other errors, such as denied access,
    // stay failed, the default status.
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        value.status = RegistryValue::Status::absent;
        return value;
    }
    if (opened != ERROR_SUCCESS) {
        value.failure = SystemResult::failure(L"RegOpenKeyEx", std::uint32_t(opened));
        return value;
    }
    // The value may grow between the size query and the read: ask again then.
    LSTATUS queried = ERROR_MORE_DATA;
    // Four rounds bound the loop if the value keeps growing; ERROR_MORE_DATA left after the last
    // one is reported as a failure.
    for (int attempt = 0; attempt < 4 && queried == ERROR_MORE_DATA; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        queried = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (queried != ERROR_SUCCESS)
            break;
        value.bytes.assign(size, 0);
        queried = RegQueryValueExW(key, name.c_str(), nullptr, &type, value.bytes.data(), &size);
        if (queried == ERROR_SUCCESS) {
            // The value may also have shrunk since the size query, so the buffer is cut to what
            // was really read.
            value.bytes.resize(size);
            value.type = type;
        }
    }
    RegCloseKey(key);
    // Also covers a value deleted between the two queries. The bytes are cleared because the
    // buffer may already have been sized.
    if (queried == ERROR_FILE_NOT_FOUND) {
        value.bytes.clear();
        value.status = RegistryValue::Status::absent;
    } else if (queried != ERROR_SUCCESS) {
        value.bytes.clear();
        value.failure = SystemResult::failure(L"RegQueryValueEx", std::uint32_t(queried));
    } else {
        value.status = RegistryValue::Status::found;
    }
    return value;
}

std::wstring CurrentUserRegistry::typeName(std::uint32_t type)
{
    switch (type) {
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    case REG_BINARY:
        return L"REG_BINARY";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_QWORD:
        return L"REG_QWORD";
    default:
        return {};
    }
}

std::optional<std::wstring> CurrentUserRegistry::dataText(const RegistryValue& value, std::wstring* why)
{
    if (value.status != RegistryValue::Status::found)
        return refused(why, L"no value");
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return stringText(value.bytes, why);
    case REG_MULTI_SZ:
        return multiStringText(value.bytes, why);
    case REG_BINARY: {
        // Two digits per byte, high half first: 0x0F becomes "0F". Empty data gives an empty text,
        // which is still a result.
        static const wchar_t digits[] = L"0123456789ABCDEF";
        std::wstring hex;
        for (const std::uint8_t byte : value.bytes) {
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        return hex;
    }
    case REG_DWORD:
        // Registry data can have any length whatever its type says, and another length could not
        // be restored from a number.
        if (value.bytes.size() != 4)
            return refused(why, L"a REG_DWORD that is not 4 bytes long");
        return std::to_wstring(littleEndian(value.bytes));
    case REG_QWORD:
        if (value.bytes.size() != 8)
            return refused(why, L"a REG_QWORD that is not 8 bytes long");
        return std::to_wstring(littleEndian(value.bytes));
    default:
        return refused(why, L"a type reg.exe cannot write back");
    }
}

} // namespace win32
