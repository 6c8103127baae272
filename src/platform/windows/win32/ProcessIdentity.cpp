/*
 * Takes a process id, opens the process and collects what identifies it, reading through the
 * handle wherever the system allows it. open gets the handle first and hands it to the result
 * last, so the id cannot pass to another process while the parts are read. finalPath and fileIdOf
 * look at the image's path in opposite ways: the first follows links to the end, the second
 * refuses a link at the name. userSidOf serves both open and ofThisProcess.
 */
#include "platform/windows/win32/ProcessIdentity.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace win32 {

namespace {
// The longest path the system's wide calls take.
constexpr DWORD longestPath = 32768;

std::wstring withoutLongPathPrefix(const std::wstring& path)
{
    // The UNC test precedes the shorter prefix, which would match as well: \\?\UNC\srv\data
    // becomes \\srv\data.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

SystemResult userSidOf(HANDLE process, std::wstring& sid)
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened))
        return SystemResult::lastFailure(L"OpenProcessToken");
    const UniqueHandle token(opened);
    DWORD size = 0;
    // This call is expected to fail: with no buffer it only reports the size needed, so the size
    // is tested and not the return value.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return SystemResult::lastFailure(L"GetTokenInformation");
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return SystemResult::lastFailure(L"GetTokenInformation");
    wchar_t* text = nullptr;
    // The SID pointer leads into buffer, which must therefore outlive the conversion. The text is
    // allocated by the system and must be given back with LocalFree once copied.
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return SystemResult::lastFailure(L"ConvertSidToStringSid");
    sid = text;
    LocalFree(text);
    return SystemResult::success();
}
} // namespace

SystemResult ProcessIdentity::open(std::uint32_t processId, ProcessIdentity& opened)
{
    // Id 0 is the system's idle process, which cannot be opened, so it is refused with a clear
    // message.
    if (processId == 0)
        return SystemResult::failure(L"No process runs under the id 0", ERROR_INVALID_PARAMETER);
    // SYNCHRONIZE is asked for only so that the wait below can tell whether the process has ended.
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
    // Holds the room in characters going in and the length without the ending null coming out, to
    // which image is then cut.
    DWORD length = longestPath;
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length))
        return SystemResult::lastFailure(L"QueryFullProcessImageName");
    image.resize(length);
    std::wstring resolved;
    // A path that cannot be resolved does not fail the call; the image path is kept as the system
    // gave it.
    opened._executable = finalPath(image, resolved).ok() ? resolved : image;
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1 and
    // low 5 give 4294967301.
    opened._creationTime = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    FileId imageFile;
    if (fileIdOf(image, imageFile).ok())
        opened._imageFile = imageFile;
    DWORD session = 0;
    // This asks by id and not by handle, which is sound because the open handle keeps the id from
    // being reused.
    if (ProcessIdToSessionId(processId, &session))
        opened._session = session;
    // Another user's token may be closed to this client: that process is nobody's here.
    userSidOf(process.get(), opened._userSid);
    opened._process = std::move(process);
    return SystemResult::success();
}

SystemResult ProcessIdentity::ofThisProcess(std::uint32_t& session, std::wstring& userSid)
{
    DWORD id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &id))
        return SystemResult::lastFailure(L"ProcessIdToSessionId");
    // The session is written before the user is read, so it may be set even when the call fails.
    session = id;
    return userSidOf(GetCurrentProcess(), userSid);
}

SystemResult ProcessIdentity::fileIdOf(const std::wstring& path, FileId& id)
{
    // Backup semantics let a folder be opened too, and the reparse flag opens a link itself so
    // that its attribute can be seen below.
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SystemResult::failure(L"A link stands at " + path, ERROR_CANT_ACCESS_FILE);
    id.volumeSerial = info.dwVolumeSerialNumber;
    id.fileIndex = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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
    // On success the length leaves out the ending null and is below the buffer's size; a value at
    // or above it is the size needed, with no path written.
    if (length == 0 || length >= longestPath)
        return SystemResult::lastFailure(L"GetFinalPathNameByHandle");
    name.resize(length);
    resolved = withoutLongPathPrefix(name);
    return SystemResult::success();
}

} // namespace win32
