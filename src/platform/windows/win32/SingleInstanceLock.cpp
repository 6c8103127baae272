#include "platform/windows/win32/SingleInstanceLock.h"

#include <string>
#include <windows.h>

namespace win32 {

namespace {
bool lockWholeFile(HANDLE file)
{
    OVERLAPPED fromStart = {};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &fromStart)
        != 0;
}

// Replaces the content with the id; only the lock holder ever gets here.
bool writeProcessId(HANDLE file, std::uint32_t processId)
{
    const std::string text = std::to_string(processId) + "\n";
    LARGE_INTEGER start = {};
    DWORD written = 0;
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file)
        && WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size()
        && FlushFileBuffers(file);
}
} // namespace

SingleInstanceLock::Attempt SingleInstanceLock::acquire(const std::wstring& path, std::uint32_t processId)
{
    release();
    // Shared for reading and writing so that a second instance gets as far as the lock request
    // and learns from it that the first one runs.
    // The folder is the user's: a link or a second name of another file standing there is
    // opened itself and refused, never emptied through.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return {Outcome::cannotOpen, std::uint32_t(GetLastError())};
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.get(), &info))
        return {Outcome::cannotOpen, std::uint32_t(GetLastError())};
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1)
        return {Outcome::cannotOpen, std::uint32_t(ERROR_ACCESS_DENIED)};
    if (!lockWholeFile(file.get()) || !writeProcessId(file.get(), processId))
        return {Outcome::anotherInstance, std::uint32_t(GetLastError())};
    _file = std::move(file);
    return {Outcome::acquired, 0};
}

std::uint32_t SingleInstanceLock::currentProcessId()
{
    return std::uint32_t(GetCurrentProcessId());
}

} // namespace win32
