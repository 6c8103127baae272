#include "platform/windows/win32/SystemFolder.h"

#include <windows.h>

namespace win32 {

std::wstring SystemFolder::path()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, UINT(MAX_PATH + 1));
    if (length > 0 && length <= MAX_PATH)
        return std::wstring(buffer, length);
    // Never empty: an empty folder would leave the tools to the search order the full path avoids.
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT windowsLength = GetSystemWindowsDirectoryW(windows, UINT(MAX_PATH + 1));
    if (windowsLength > 0 && windowsLength <= MAX_PATH)
        return std::wstring(windows, windowsLength) + L"\\System32";
    return L"C:\\Windows\\System32";
}

} // namespace win32
