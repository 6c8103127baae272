#include "platform/windows/win32/HeldFile.h"

#include "platform/windows/win32/PlainFile.h"
#include "platform/windows/win32/SystemResult.h"

#include <algorithm>
#include <windows.h>

namespace win32 {

namespace {
// The temporary folder is often named with short 8.3 components, and the system's final path
// never is: the expected place in its long form, so that only a link on the way differs.
// Short names are turned into long ones name by name; a link is not followed by that.
std::wstring longFormOf(const std::wstring& path)
{
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0)
        return path;
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed)
        return path;
    buffer.resize(length);
    return buffer;
}
} // namespace

HeldFile::HeldFile(std::wstring path, UniqueHandle handle) : _path(std::move(path)), _handle(std::move(handle)) {}

HeldFile::Opened HeldFile::open(const std::wstring& path, const std::wstring& expectedPath)
{
    if (expectedPath.empty())
        return {nullptr, L"Cannot open " + path + L": no place to find it at was given"};
    // Sharing read only: nobody may write, delete or rename the file while this handle is open.
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.isValid())
        return {nullptr, SystemResult::lastFailure(L"Cannot open " + path).error};
    if (const SystemResult judged = PlainFile::check(handle.get(), path, longFormOf(expectedPath)); !judged.ok())
        return {nullptr, judged.error};
    return {std::unique_ptr<HeldFile>(new HeldFile(path, std::move(handle))), {}};
}

std::int64_t HeldFile::read(char* data, std::int64_t maxSize)
{
    if (maxSize <= 0)
        return 0;
    DWORD got = 0;
    const DWORD chunk = DWORD(std::min<std::int64_t>(maxSize, 1 << 24));
    if (!ReadFile(_handle.get(), data, chunk, &got, nullptr))
        return -1;
    return std::int64_t(got);
}

bool HeldFile::rewind()
{
    LARGE_INTEGER start = {};
    return SetFilePointerEx(_handle.get(), start, nullptr, FILE_BEGIN) != 0;
}

bool HeldFile::isAt(const std::wstring& path) const
{
    // Attributes only: no access that the held file's share mode would have to allow.
    UniqueHandle named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION namedInfo = {};
    BY_HANDLE_FILE_INFORMATION heldInfo = {};
    if (!named.isValid() || !GetFileInformationByHandle(named.get(), &namedInfo)
        || !GetFileInformationByHandle(_handle.get(), &heldInfo))
        return false;
    return namedInfo.dwVolumeSerialNumber == heldInfo.dwVolumeSerialNumber
        && namedInfo.nFileIndexHigh == heldInfo.nFileIndexHigh && namedInfo.nFileIndexLow == heldInfo.nFileIndexLow;
}

} // namespace win32
