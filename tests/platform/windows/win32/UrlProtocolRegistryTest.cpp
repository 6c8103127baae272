/*
 * Creates short-lived scheme keys in the registry and checks which texts
 * UrlProtocolRegistry::hasHandlerFor accepts. A key counts only with its URL Protocol value, and
 * the key names carry the process id, so that runs side by side do not meet.
 */
#include "platform/windows/win32/UrlProtocolRegistry.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

using win32::UrlProtocolRegistry;

namespace {

// A scheme key under HKEY_CLASSES_ROOT for the test's lifetime.
class SchemeKey
{
public:
    SchemeKey(std::wstring scheme, bool urlProtocol) : _scheme(std::move(scheme))
    {
        HKEY key = nullptr;
        W32_VERIFY(RegCreateKeyExW(HKEY_CLASSES_ROOT, _scheme.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                   nullptr)
                   == ERROR_SUCCESS);
        // The value's presence is all that differs between the two kinds of key; its data is an
        // empty string, whose size still counts the terminating null.
        if (urlProtocol)
            RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
        RegCloseKey(key);
    }
    ~SchemeKey() { RegDeleteKeyW(HKEY_CLASSES_ROOT, _scheme.c_str()); }

private:
    std::wstring _scheme;
};

} // namespace

W32_TEST(UrlProtocolRegistryTest, onlyARegisteredUrlProtocolCounts)
{
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const SchemeKey registered(L"quorvia-test-tg" + id, true);
    const SchemeKey plainKey(L"quorvia-test-plain" + id, false);

    W32_VERIFY(UrlProtocolRegistry::hasHandlerFor(L"quorvia-test-tg" + id));
    W32_VERIFY(!UrlProtocolRegistry::hasHandlerFor(L"quorvia-test-plain" + id));
    W32_VERIFY(!UrlProtocolRegistry::hasHandlerFor(L"quorvia-test-missing" + id));
}

W32_TEST(UrlProtocolRegistryTest, aTextThatIsNoSchemeNamesNoKey)
{
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const SchemeKey parent(L"quorvia-test-parent" + id, false);
    // Declared after the parent and so destroyed before it: RegDeleteKeyW refuses a key that still
    // has subkeys. This key exists and is marked, so only the backslash in the text can make the
    // answer false.
    const SchemeKey child(L"quorvia-test-parent" + id + L"\\child", true);
    for (const std::wstring& text : {L"quorvia-test-parent" + id + L"\\child", std::wstring(L""),
                                     std::wstring(L"1tg"), std::wstring(L"tg:")}) {
        win32test::Row row(win32test::utf8(text));
        W32_VERIFY(!UrlProtocolRegistry::hasHandlerFor(text));
    }
}
