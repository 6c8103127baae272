/*
 * Looks at, creates, replaces, empties and removes files by path, with no state kept from one call
 * to the next. inspect sorts what stands at a path into a kind, from which a caller can choose
 * between removeLink and removeFile. writeNewFile and replace can serve as a pair: the first
 * writes a complete new file under a free name, the second moves it over the old one. Failures
 * come back as a SystemResult, except in inspect, which puts the text into its Entry.
 */
#include "platform/windows/win32/SafeFiles.h"

#include "platform/windows/win32/UniqueHandle.h"

#include <algorithm>
#include <windows.h>

namespace win32 {

namespace {
// The number of names of the file itself, looked at without following a reparse point.
std::int64_t linkCountOf(const std::wstring& path)
{
    // Asking for attributes only and sharing everything lets the look succeed while others have
    // the file open for reading, writing or deletion.
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.isValid() || !GetFileInformationByHandle(file.get(), &info))
        return 1;
    return std::int64_t(info.nNumberOfLinks);
}

SafeFiles::Kind kindOf(DWORD attributes)
{
    // A junction or a symbolic link to a folder has the directory attribute as well, so the link
    // test must come first or it would pass for a folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SafeFiles::Kind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return SafeFiles::Kind::folder;
    return SafeFiles::Kind::file;
}
} // namespace

SafeFiles::Entry SafeFiles::inspect(const std::wstring& path)
{
    Entry entry;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        // Taken at once, since a later system call could overwrite the thread's last error.
        const DWORD code = GetLastError();
        // A missing parent folder counts as missing too. Other errors, such as denied access, do
        // not show that the path is free, so they become Kind::other with a text.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return entry;
        entry.kind = Kind::other;
        entry.error = SystemResult::failure(L"Cannot look at " + path, code).error;
        return entry;
    }
    entry.kind = kindOf(data.dwFileAttributes);
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
    entry.size = (std::int64_t(data.nFileSizeHigh) << 32) | std::int64_t(data.nFileSizeLow);
    if (entry.kind == Kind::file)
        entry.linkCount = linkCountOf(path);
    return entry;
}

SystemResult SafeFiles::removeLink(const std::wstring& path)
{
    // These are the link's own attributes, and they decide the call: a link made as a folder goes
    // only with RemoveDirectoryW, one made as a file only with DeleteFileW.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return SystemResult::lastFailure(L"Cannot remove the link " + path);
    // Both calls remove the reparse point itself; the folder or file it names stays.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                 : DeleteFileW(path.c_str());
    if (!removed)
        return SystemResult::lastFailure(L"Cannot remove the link " + path);
    return SystemResult::success();
}

SystemResult SafeFiles::removeFile(const std::wstring& path)
{
    if (!DeleteFileW(path.c_str()))
        return SystemResult::lastFailure(L"Cannot remove " + path);
    return SystemResult::success();
}

SystemResult SafeFiles::createFolder(const std::wstring& path)
{
    // The parent must exist already, as only the last component is created.
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return SystemResult::lastFailure(L"Cannot create folder " + path);
    return SystemResult::success();
}

SystemResult SafeFiles::writeNewFile(const std::wstring& path, const char* data, std::size_t size)
{
    // CREATE_NEW fails on anything at path, a link included, so nothing is followed.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot create " + path);
    // The order matters. The error is read before closing and deleting can overwrite it, and the
    // handle is closed before the deletion because the file was opened without sharing, which
    // would make DeleteFileW fail.
    const auto abandon = [&](const std::wstring& what) {
        const SystemResult failed = SystemResult::lastFailure(what);
        file.reset();
        DeleteFileW(path.c_str());
        return failed;
    };
    std::size_t left = size;
    // With size 0 the loop is skipped and an empty file is created. A write that moves no bytes is
    // abandoned, as the loop would never end.
    while (left > 0) {
        const DWORD chunk = DWORD(std::min<std::size_t>(left, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr) || written == 0)
            return abandon(L"Cannot write " + path);
        data += written;
        left -= written;
    }
    if (!FlushFileBuffers(file.get()))
        return abandon(L"Cannot finish " + path);
    return SystemResult::success();
}

SystemResult SafeFiles::replace(const std::wstring& from, const std::wstring& to)
{
    // Copying is not allowed here, so a move to another volume fails instead of becoming a copy
    // that could stop halfway. Write-through holds the return until the move has reached the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return SystemResult::lastFailure(L"Cannot replace " + to);
    return SystemResult::success();
}

SystemResult SafeFiles::truncate(const std::wstring& path)
{
    // OPEN_EXISTING leaves the content alone; TRUNCATE_EXISTING would empty the file before the
    // checks below could refuse it.
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1)
        return SystemResult::failure(L"Refusing to empty " + path + L": it is not a plain file with one name",
                                     ERROR_ACCESS_DENIED);
    LARGE_INTEGER start = {};
    // The file ends where the pointer stands, so the pointer goes to 0 before SetEndOfFile.
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        return SystemResult::lastFailure(L"Cannot empty " + path);
    return SystemResult::success();
}

} // namespace win32
