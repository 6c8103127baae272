#include "support/win32/HostSide.h"

#include "platform/windows/win32/UniqueHandle.h"

#include <windows.h>

namespace win32test {

namespace {

std::wstring hostShell()
{
    wchar_t value[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"QUORVIA_WIN32_HOST_SHELL", value, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Wine's own export, absent on Windows.
std::wstring hostPathOf(const std::wstring& path)
{
    using Convert = char* (*)(const wchar_t*);
    void* const exported = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    const auto convert = reinterpret_cast<Convert>(exported);
    if (!convert)
        return {};
    char* converted = convert(path.c_str());
    if (!converted)
        return {};
    const std::string text(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return std::wstring(text.begin(), text.end());
}

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

} // namespace

bool hostSideAvailable()
{
    return !hostShell().empty() && !hostPathOf(L"C:\\").empty();
}

bool swapForLinkOnTheHost(const std::wstring& folder, const std::wstring& target)
{
    const std::wstring done = folder + L".swapped";
    const std::wstring hostFolder = hostPathOf(folder);
    const std::wstring hostTarget = hostPathOf(target);
    const std::wstring hostDone = hostPathOf(done);
    if (!hostSideAvailable() || hostFolder.empty() || hostTarget.empty() || hostDone.empty())
        return false;
    // Wine starts a host program without a process to wait for: the mark it leaves says it is done.
    std::wstring commandLine = L"sh -c " + quoted(L"mv -- $1 $1.away && ln -s -- $2 $1 && touch -- $3") + L" sh "
        + quoted(hostFolder) + L" " + quoted(hostTarget) + L" " + quoted(hostDone);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(hostShell().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    const win32::UniqueHandle processHandle(process.hProcess);
    const win32::UniqueHandle threadHandle(process.hThread);
    for (int waited = 0; waited < 20000; waited += 20) {
        if (GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES)
            return DeleteFileW(done.c_str()) != 0;
        Sleep(20);
    }
    return false;
}

} // namespace win32test
