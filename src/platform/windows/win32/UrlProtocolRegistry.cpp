/*
 * Answers from two facts, that the scheme's key opens and that it holds the marker value; a key
 * that cannot be opened for reading counts as no handler.
 */
#include "platform/windows/win32/UrlProtocolRegistry.h"

#include <algorithm>
#include <windows.h>

namespace win32 {

namespace {
// A letter followed by letters, digits, "+", "-" and ".": nothing that reads as a key path.
bool isScheme(const std::wstring& text)
{
    const auto isLetter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    const auto isSchemeCharacter = [&](wchar_t c) {
        return isLetter(c) || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    };
    return !text.empty() && text.size() <= 255 && isLetter(text.front())
        && std::all_of(text.begin(), text.end(), isSchemeCharacter);
}
} // namespace

bool UrlProtocolRegistry::hasHandlerFor(const std::wstring& scheme)
{
    // Must come before the open: an empty name would stand for HKEY_CLASSES_ROOT itself, and a
    // backslash would reach a subkey.
    if (!isScheme(scheme))
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, scheme.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // With no output buffers the query only tells whether the value exists.
    const LSTATUS found = RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}

} // namespace win32
