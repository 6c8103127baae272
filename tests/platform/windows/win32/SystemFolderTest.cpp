/*
 * Checks that SystemFolder::path() ignores a planted SystemRoot variable and names an existing
 * directory that holds kernel32.dll.
 */
#include "platform/windows/win32/SystemFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

W32_TEST(SystemFolderTest, isTheSystemsOwnFolderWhateverTheEnvironmentSays)
{
    wchar_t previous[32768] = {};
    const DWORD had = GetEnvironmentVariableW(L"SystemRoot", previous, 32768);
    SetEnvironmentVariableW(L"SystemRoot", L"C:\\planted");
    const std::wstring folder = win32::SystemFolder::path();
    // A null value deletes the variable, so a SystemRoot that was missing stays missing. It is put
    // back before the checks, so none of them runs with the planted folder.
    SetEnvironmentVariableW(L"SystemRoot", had ? previous : nullptr);

    W32_VERIFY(folder.size() > 3 && folder[1] == L':');
    W32_VERIFY2(CompareStringOrdinal(folder.c_str() + folder.size() - 9, 9, L"\\system32", 9, TRUE) == CSTR_EQUAL,
                win32test::utf8(folder));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    W32_VERIFY(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    W32_VERIFY(GetFileAttributesW((folder + L"\\kernel32.dll").c_str()) != INVALID_FILE_ATTRIBUTES);
}
