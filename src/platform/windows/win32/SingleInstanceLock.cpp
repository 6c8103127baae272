#include "platform/windows/win32/SingleInstanceLock.h"

#include "platform/windows/win32/HeldFolder.h"
#include "platform/windows/win32/PlainFile.h"

#include <string>
#include <windows.h>

namespace win32 {

namespace {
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

SingleInstanceLock::Attempt SingleInstanceLock::acquire(const std::wstring& path, std::uint32_t processId,
                                                        const std::wstring& anchor)
{
    release();
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return {Outcome::cannotOpen, std::uint32_t(ERROR_INVALID_NAME)};
    // The folder is the user's: each level is held and judged, and a link or a second name of
    // another file standing at the lock's place is opened itself and refused, never emptied.
    const HeldFolder::Opened folder = HeldFolder::open(anchor, path.substr(0, cut), HeldFolder::Missing::refuse);
    if (!folder.folder)
        return {Outcome::cannotOpen, folder.result.errorCode};
    // Shared for reading and writing so that a second instance gets as far as the lock request
    // and learns from it that the first one runs.
    HeldFolder::OpenedFile file = folder.folder->openFile(path.substr(cut + 1));
    if (!file.handle.isValid())
        return {Outcome::cannotOpen, file.result.errorCode};
    if (const SystemResult locked = PlainFile::tryLockExclusive(file.handle.get()); !locked.ok())
        return {Outcome::anotherInstance, locked.errorCode};
    if (!writeProcessId(file.handle.get(), processId))
        return {Outcome::anotherInstance, std::uint32_t(GetLastError())};
    _file = std::move(file.handle);
    return {Outcome::acquired, 0};
}

std::uint32_t SingleInstanceLock::currentProcessId()
{
    return std::uint32_t(GetCurrentProcessId());
}

} // namespace win32
