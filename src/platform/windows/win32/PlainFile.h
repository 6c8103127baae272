#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace win32 {

// The rule for every file the elevated client writes, empties, locks or starts in a folder the
// user can write: the name itself was opened (FILE_FLAG_OPEN_REPARSE_POINT, never what a link
// names), and what was opened is a plain file with one name. The one place this rule is
// written on Windows.
class PlainFile
{
public:
    // The error code of a refusal by this rule (as opposed to a failure of the system).
    static constexpr std::uint32_t refusalCode = 222; // ERROR_BAD_FILE_TYPE
    // The error code of a lock that another handle holds (tryLockExclusive).
    static constexpr std::uint32_t heldElsewhereCode = 33; // ERROR_LOCK_VIOLATION
    // An open refused because another handle shares nothing it needs (a held lock file).
    static constexpr std::uint32_t sharingViolationCode = 32; // ERROR_SHARING_VIOLATION
    // An open of a file whose deletion is pending (its holder removed it, a handle is still open).
    static constexpr std::uint32_t deletePendingCode = 303; // ERROR_DELETE_PENDING

    // Judges the opened handle. When expectedPath is given, the system's own full path of
    // the handle (GetFinalPathNameByHandleW) must name it too: a file reached through a link
    // or a junction on the way has another one.
    static SystemResult check(void* handle, const std::wstring& path, const std::wstring& expectedPath = {});

    // The handle's full path as the system resolves it, without the "\\?\" prefix; empty when
    // the system cannot tell.
    static std::wstring finalPathOf(void* handle);
    // Whether two full paths name the same place (the system compares names without case).
    static bool samePath(const std::wstring& one, const std::wstring& other);

    // The acts on an opened file that the Qt side needs, so that it makes no Win32 call.
    // Writes everything at the file's current end.
    static SystemResult append(void* handle, const char* data, std::size_t size);
    static SystemResult writeAll(void* handle, const char* data, std::size_t size);
    static std::int64_t sizeOf(void* handle); // -1 when unknown
    static SystemResult resize(void* handle, std::int64_t size);
    static SystemResult flush(void* handle);
    // An exclusive lock on the whole file without waiting (LockFileEx), held until the handle
    // closes and let go by the system when the process ends. Fails with heldElsewhereCode
    // while any other handle holds a lock on it, ours included.
    static SystemResult tryLockExclusive(void* handle);
    // Deletes the file through the handle itself (it was opened with DELETE access): its name
    // goes when the last handle of it closes, and nothing is looked up by a name for it.
    static SystemResult deleteThrough(void* handle, const std::wstring& path);
};

} // namespace win32
