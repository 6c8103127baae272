#pragma once

#include <string>

namespace win32 {

// The programs that registered themselves for a URL scheme: a key named after the scheme under
// HKEY_CLASSES_ROOT that carries a "URL Protocol" value.
class UrlProtocolRegistry
{
public:
    // scheme without ":"; false for a text that is no URL scheme (it would name another key).
    static bool hasHandlerFor(const std::wstring& scheme);
};

} // namespace win32
