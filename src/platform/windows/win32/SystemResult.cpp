/*
 * Builds failures whose text is never empty, since the code is always appended, so ok() is false
 * even for code 0: failure(L"Open", 5) reads "Open (system error 0x00000005)".
 */
#include "platform/windows/win32/SystemResult.h"

#include <cwchar>
#include <windows.h>

namespace win32 {

SystemResult SystemResult::failure(const std::wstring& what, std::uint32_t code)
{
    return {code, what + L" (system error " + codeText(code) + L")"};
}

SystemResult SystemResult::lastFailure(const std::wstring& what)
{
    return failure(what, GetLastError());
}

std::wstring SystemResult::codeText(std::uint32_t code)
{
    wchar_t text[16] = {};
    std::swprintf(text, 16, L"0x%08x", static_cast<unsigned>(code));
    return text;
}

} // namespace win32
