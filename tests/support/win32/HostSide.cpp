#include "support/win32/HostSide.h"

#include "platform/windows/win32/UniqueHandle.h"

#include <vector>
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

namespace {
// Runs script in the host's shell, the host's paths of paths as its arguments and the mark
// that says it is done as the last of them; true once the script made that mark. The script
// names its arguments unquoted: a quote would end the command line's own quoting.
bool runOnTheHost(const std::wstring& script, const std::vector<std::wstring>& paths, const std::wstring& done)
{
    if (!hostSideAvailable())
        return false;
    std::wstring commandLine = L"sh -c " + quoted(script + L" && touch -- $" + std::to_wstring(paths.size() + 1))
        + L" sh";
    for (const std::wstring& path : paths) {
        const std::wstring host = hostPathOf(path);
        if (host.empty())
            return false;
        commandLine += L" " + quoted(host);
    }
    const std::wstring hostDone = hostPathOf(done);
    if (hostDone.empty())
        return false;
    commandLine += L" " + quoted(hostDone);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(hostShell().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    const win32::UniqueHandle processHandle(process.hProcess);
    const win32::UniqueHandle threadHandle(process.hThread);
    // Wine starts a host program without a process to wait for: the mark it leaves says it is done.
    for (int waited = 0; waited < 20000; waited += 20) {
        if (GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES)
            return DeleteFileW(done.c_str()) != 0;
        Sleep(20);
    }
    return false;
}
} // namespace

bool swapForLinkOnTheHost(const std::wstring& folder, const std::wstring& target)
{
    return runOnTheHost(L"mv -- $1 $1.away && ln -s -- $2 $1", {folder, target}, folder + L".swapped");
}

bool makeFifoOnTheHost(const std::wstring& path)
{
    return runOnTheHost(L"mkfifo -- $1", {path}, path + L".made");
}

} // namespace win32test
