#include "platform/windows/win32/ProcessIdentity.h"

#include <windows.h>

namespace win32 {

namespace {
// The longest path the system's wide calls take.
constexpr DWORD longestPath = 32768;

std::wstring withoutLongPathPrefix(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}
} // namespace

SystemResult ProcessIdentity::open(std::uint32_t processId, ProcessIdentity& opened)
{
    if (processId == 0)
        return SystemResult::failure(L"No process runs under the id 0", ERROR_INVALID_PARAMETER);
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process.isValid())
        return SystemResult::lastFailure(L"OpenProcess");
    // A process that has ended but is still held open by someone keeps its id for a while.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
        return SystemResult::failure(L"The process has exited", ERROR_NOT_FOUND);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return SystemResult::lastFailure(L"GetProcessTimes");
    std::wstring image(longestPath, L'\0');
    DWORD length = longestPath;
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length))
        return SystemResult::lastFailure(L"QueryFullProcessImageName");
    image.resize(length);
    std::wstring resolved;
    opened._executable = finalPath(image, resolved).ok() ? resolved : image;
    opened._creationTime = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    opened._process = std::move(process);
    return SystemResult::success();
}

SystemResult ProcessIdentity::finalPath(const std::wstring& path, std::wstring& resolved)
{
    // Attributes only, shared with everyone: looking never gets in a running program's way.
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    std::wstring name(longestPath, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), name.data(), longestPath, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= longestPath)
        return SystemResult::lastFailure(L"GetFinalPathNameByHandle");
    name.resize(length);
    resolved = withoutLongPathPrefix(name);
    return SystemResult::success();
}

} // namespace win32
