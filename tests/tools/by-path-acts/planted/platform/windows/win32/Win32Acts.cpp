// Creates, replaces, moves, loads and starts things by a path through the Windows API, one call
// form after another. The version macro has to come before windows.h, which uses it to decide what
// to declare; CreateFile2 needs Windows 8 or later.
#define _WIN32_WINNT 0x0A00
// Compiled by mingw-w64 (tests/platform/windows/win32/CMakeLists.txt): beside the layer's files,
// but not one of them.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>

using OpenByName = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);

void win32Acts(const wchar_t* path)
{
    CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)); // planted
    CloseHandle(CreateFile2(path, GENERIC_WRITE, 0, CREATE_ALWAYS, nullptr)); // planted
    DeleteFileW(path); // planted
    MoveFileExW(path, L"x", MOVEFILE_REPLACE_EXISTING); // planted
    SHCreateDirectoryExW(nullptr, path, nullptr); // planted
    _close(_wopen(path, _O_CREAT | _O_WRONLY)); // planted
    // Taking the address is the one place that names CreateFileW; the call below goes through the
    // pointer.
    const OpenByName open = &CreateFileW; // planted
    CloseHandle(open(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)); // planted
}

void win32LoadsAndStarts(const wchar_t* path, wchar_t* commandLine)
{
    FreeLibrary(LoadLibraryW(path)); // planted
    FreeLibrary(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)); // planted
    ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL); // planted
    STARTUPINFOW startup{};
    PROCESS_INFORMATION process{};
    // The path is passed as the application name, so the program is not taken from the command
    // line.
    CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process); // planted
}
