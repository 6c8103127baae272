/*
 * Writes raw values into a registry key of its own through the Windows API, reads them back
 * through CurrentUserRegistry, and compares status, type, bytes and text forms. Writing and
 * reading share no code, so a mistake in the reader cannot cancel itself out. One table holds
 * values that have a data text, another holds values that must give none but a stated reason, and
 * the last test covers what does not exist.
 */
#include "platform/windows/win32/CurrentUserRegistry.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using win32::CurrentUserRegistry;
using win32::RegistryValue;

namespace {

// Lays the text out low byte first, as REG_SZ data is stored: U+4E2D becomes 2D 4E, and an emoji,
// being two UTF-16 units, becomes four bytes. No terminator is added, so callers append their own.
std::vector<std::uint8_t> bytesOf(const std::wstring& units)
{
    std::vector<std::uint8_t> bytes;
    for (const wchar_t unit : units) {
        bytes.push_back(std::uint8_t(unit & 0xFF));
        bytes.push_back(std::uint8_t((unit >> 8) & 0xFF));
    }
    return bytes;
}

// A key under HKEY_CURRENT_USER for the test's lifetime.
class TestKey
{
public:
    // The process id in the path keeps test runs going on at the same time out of each other's
    // key.
    TestKey() : _path(L"Software\\QuorviaWin32LayerTest\\" + std::to_wstring(GetCurrentProcessId()))
    {
        W32_VERIFY(RegCreateKeyExW(HKEY_CURRENT_USER, _path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &_key, nullptr)
                   == ERROR_SUCCESS);
    }
    ~TestKey()
    {
        RegCloseKey(_key);
        // RegDeleteKeyW refuses a key that has subkeys, so tests may put values under this key but
        // no keys.
        RegDeleteKeyW(HKEY_CURRENT_USER, _path.c_str());
    }

    const std::wstring& path() const { return _path; }
    void set(const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& bytes) const
    {
        W32_VERIFY(RegSetValueExW(_key, name.c_str(), 0, type, bytes.data(), DWORD(bytes.size())) == ERROR_SUCCESS);
    }

private:
    std::wstring _path;
    HKEY _key = nullptr;
};

struct ExactCase
{
    const char* row;
    DWORD type;
    std::vector<std::uint8_t> stored;
    std::wstring typeName;
    std::wstring dataText;
};

} // namespace

// The stored bytes come back as they are, whatever the console code page could show: Chinese,
// emoji (a surrogate pair), "%VAR%" unexpanded, a list, raw bytes.
W32_TEST(CurrentUserRegistryTest, valuesReadBackWithTheirTypeAndBytes)
{
    const TestKey key;
    // The strings are stored with their terminating NUL, which the expected text leaves out. The
    // list's 13 units are 2 + NUL, 2 + NUL, 5 + NUL and the closing NUL; its text joins the
    // strings with a backslash and a zero. The DWORD's bytes 78 56 34 12 read as 0x12345678, which
    // is 305419896.
    const std::vector<ExactCase> cases{
        {"REG_SZ, Chinese and emoji", REG_SZ, bytesOf(std::wstring(L"\u4e2d\u6587.example;caf\u00e9;\U0001F600") + L'\0'),
         L"REG_SZ", L"\u4e2d\u6587.example;caf\u00e9;\U0001F600"},
        {"REG_EXPAND_SZ, unexpanded", REG_EXPAND_SZ, bytesOf(std::wstring(L"%USERPROFILE%\\\u4ee3\u7406.pac") + L'\0'),
         L"REG_EXPAND_SZ", L"%USERPROFILE%\\\u4ee3\u7406.pac"},
        {"REG_MULTI_SZ", REG_MULTI_SZ, bytesOf(std::wstring(L"\u4e2d\u6587\0\U0001F600\0%VAR%\0\0", 13)), L"REG_MULTI_SZ",
         L"\u4e2d\u6587\\0\U0001F600\\0%VAR%"},
        {"REG_BINARY", REG_BINARY, {0x00, 0xE4, 0xB8, 0xAD, 0xFF}, L"REG_BINARY", L"00E4B8ADFF"},
        {"REG_DWORD", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, L"REG_DWORD", L"305419896"},
    };
    for (const ExactCase& c : cases) {
        const win32test::Row row(c.row);
        // Each row overwrites the same value, type included, so nothing of the row before is left.
        key.set(L"value", c.type, c.stored);
        const RegistryValue read = CurrentUserRegistry::read(key.path(), L"value");
        W32_VERIFY(read.status == RegistryValue::Status::found);
        W32_COMPARE(read.type, std::uint32_t(c.type));
        W32_COMPARE(read.bytes, c.stored);
        W32_COMPARE(CurrentUserRegistry::typeName(read.type), c.typeName);
        const std::optional<std::wstring> text = CurrentUserRegistry::dataText(read);
        W32_VERIFY(text.has_value());
        W32_COMPARE(*text, c.dataText);
    }
}

// What reg.exe could not write back as it is stored is no data text: such a value is never
// written back.
W32_TEST(CurrentUserRegistryTest, valuesThatCannotBeWrittenBackHaveNoDataText)
{
    const TestKey key;
    // The explicit lengths keep the embedded NULs, at which a plain literal would end. Three bytes
    // are no whole number of UTF-16 units, and a list string that itself holds a backslash and a
    // zero would look like two strings once joined.
    const std::vector<ExactCase> cases{
        {"NUL inside a REG_SZ", REG_SZ, bytesOf(std::wstring(L"a\0b\0", 4)), L"REG_SZ", L""},
        {"odd length", REG_SZ, {0x41, 0x00, 0x42}, L"REG_SZ", L""},
        {"empty string inside a list", REG_MULTI_SZ, bytesOf(std::wstring(L"a\0\0b\0\0", 6)), L"REG_MULTI_SZ", L""},
        {"list string holding the separator", REG_MULTI_SZ, bytesOf(std::wstring(L"a\\0b\0\0", 6)), L"REG_MULTI_SZ", L""},
        {"unknown type", REG_NONE, {0x01}, L"", L""},
    };
    for (const ExactCase& c : cases) {
        const win32test::Row row(c.row);
        key.set(L"value", c.type, c.stored);
        const RegistryValue read = CurrentUserRegistry::read(key.path(), L"value");
        W32_VERIFY(read.status == RegistryValue::Status::found);
        W32_COMPARE(read.bytes, c.stored);
        W32_COMPARE(CurrentUserRegistry::typeName(read.type), c.typeName);
        std::wstring why;
        W32_VERIFY(!CurrentUserRegistry::dataText(read, &why).has_value());
        W32_VERIFY(!why.empty());
    }
}

W32_TEST(CurrentUserRegistryTest, aMissingValueOrKeyIsAbsent)
{
    const TestKey key;
    W32_VERIFY(CurrentUserRegistry::read(key.path(), L"missing").status == RegistryValue::Status::absent);
    // The parent key exists here, so only the last level of the path is missing.
    W32_VERIFY(CurrentUserRegistry::read(key.path() + L"\\missing", L"value").status == RegistryValue::Status::absent);
}
