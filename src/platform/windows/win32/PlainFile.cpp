/*
 * The functions that touch a file work on a raw handle that the caller opened and still owns;
 * nothing here opens or closes one. check judges attributes and link count first, then, when a
 * path is expected, compares it by way of finalPathOf and samePath. The acts on a file do not
 * repeat that judgement, so a caller that needs it runs check before them. append, writeAll and
 * resize move the handle's file pointer.
 */
#include "platform/windows/win32/PlainFile.h"

#include <algorithm>
#include <cwctype>
#include <vector>
#include <windows.h>

namespace win32 {

// The header gives these codes as bare numbers; one that differs from the system's constant stops
// the build here.
static_assert(PlainFile::refusalCode == ERROR_BAD_FILE_TYPE);
static_assert(PlainFile::heldElsewhereCode == ERROR_LOCK_VIOLATION);
static_assert(PlainFile::sharingViolationCode == ERROR_SHARING_VIOLATION);
static_assert(PlainFile::deletePendingCode == ERROR_DELETE_PENDING);

namespace {
std::wstring withoutLongPrefix(std::wstring path)
{
    // Tested first because the UNC form also begins with the shorter prefix. The cut keeps the
    // backslash after UNC: \\?\UNC\srv\data leaves \srv\data, and the added one makes it
    // \\srv\data.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

std::wstring withoutTrailingSeparator(std::wstring path)
{
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}
} // namespace

SystemResult PlainFile::check(void* handle, const std::wstring& path, const std::wstring& expectedPath)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle, &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    // A junction carries the directory attribute too, so this test must come first to report it as
    // a link.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SystemResult::failure(path + L" is a link", PlainFile::refusalCode);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return SystemResult::failure(path + L" is not a plain file", PlainFile::refusalCode);
    if (info.nNumberOfLinks != 1)
        return SystemResult::failure(path + L" has other names (a hard link)", PlainFile::refusalCode);
    if (!expectedPath.empty()) {
        const std::wstring found = finalPathOf(handle);
        // When the system cannot tell the path, found is empty; samePath never accepts that, so
        // the file is refused.
        if (!samePath(found, expectedPath))
            return SystemResult::failure(path + L" was reached through a link (the system finds it at " + found + L")",
                                         PlainFile::refusalCode);
    }
    return SystemResult::success();
}

std::wstring PlainFile::finalPathOf(void* handle)
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // Too small a buffer makes the call return the size it needs, the ending null included. A path
    // of 300 characters first returns 301, the buffer grows to 302, and the second round returns
    // 300, which fits.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < buffer.size())
            return withoutLongPrefix(std::wstring(buffer.data(), length));
        buffer.resize(std::size_t(length) + 1);
    }
    return {};
}

bool PlainFile::samePath(const std::wstring& one, const std::wstring& other)
{
    const std::wstring a = withoutTrailingSeparator(withoutLongPrefix(one));
    const std::wstring b = withoutTrailingSeparator(withoutLongPrefix(other));
    // The sizes must match before std::equal runs, as it reads b for the full length of a.
    return !a.empty() && a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               const auto unify = [](wchar_t c) { return c == L'/' ? L'\\' : wchar_t(std::towupper(c)); };
               return unify(x) == unify(y);
           });
}

SystemResult PlainFile::append(void* handle, const char* data, std::size_t size)
{
    LARGE_INTEGER none = {};
    if (!SetFilePointerEx(handle, none, nullptr, FILE_END))
        return SystemResult::lastFailure(L"Cannot find the end of the file");
    return writeAll(handle, data, size);
}

SystemResult PlainFile::writeAll(void* handle, const char* data, std::size_t size)
{
    std::size_t left = size;
    while (left > 0) {
        // WriteFile counts in 32 bits, so large data goes out in pieces of at most 16,777,216
        // bytes.
        const DWORD chunk = DWORD(std::min<std::size_t>(left, 1 << 24));
        DWORD written = 0;
        // A write that moves no bytes counts as a failure; otherwise left would never shrink and
        // the loop would not end.
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return SystemResult::lastFailure(L"Cannot write");
        data += written;
        left -= written;
    }
    return SystemResult::success();
}

std::int64_t PlainFile::sizeOf(void* handle)
{
    LARGE_INTEGER size = {};
    return GetFileSizeEx(handle, &size) ? std::int64_t(size.QuadPart) : -1;
}

SystemResult PlainFile::resize(void* handle, std::int64_t size)
{
    LARGE_INTEGER at = {};
    at.QuadPart = size;
    // SetEndOfFile cuts or extends the file at the pointer, so the pointer is moved first; it
    // stays at the new end.
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        return SystemResult::lastFailure(L"Cannot resize");
    return SystemResult::success();
}

SystemResult PlainFile::flush(void* handle)
{
    if (!FlushFileBuffers(handle))
        return SystemResult::lastFailure(L"Cannot flush");
    return SystemResult::success();
}

SystemResult PlainFile::tryLockExclusive(void* handle)
{
    // The whole range, as the instance lock takes it; the handle is synchronous, so a lock
    // held elsewhere fails at once with ERROR_LOCK_VIOLATION instead of pending.
    OVERLAPPED fromStart = {};
    // The range may reach past the end of the file, so an empty file can be locked as well.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &fromStart))
        return SystemResult::lastFailure(L"Cannot lock the file");
    return SystemResult::success();
}

SystemResult PlainFile::deleteThrough(void* handle, const std::wstring& path)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)))
        return SystemResult::lastFailure(L"Cannot remove " + path);
    return SystemResult::success();
}

} // namespace win32
