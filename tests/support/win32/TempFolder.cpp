/*
 * Gives a test a scratch folder of its own and small helpers for files, paths and links. The
 * constructor makes the folder and the destructor removes the whole tree, so handles a test opened
 * inside should be closed before then. The static helpers take full paths and keep no state.
 */
#include "support/win32/TempFolder.h"

#include <windows.h>

namespace win32test {

namespace {

// Removes the folder's content and the folder; a link inside is removed, not followed.
void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry = {};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two would recurse into the folder itself and into its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            // Only a real subfolder is walked. For a link to a folder, RemoveDirectoryW takes the
            // link away and leaves its target as it was.
            if (isFolder && !isLink)
                removeTree(path);
            else if (isFolder)
                RemoveDirectoryW(path.c_str());
            else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &entry));
        // An open search keeps the folder in use, so it ends before the folder is removed.
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

} // namespace

TempFolder::TempFolder()
{
    static unsigned counter = 0;
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    // GetTempPathW ends its result with a backslash. The second folder of process 1234 is named
    // quorvia-win32-1234-2: the id separates processes, the counter the folders within one.
    _path = std::wstring(base) + L"quorvia-win32-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(++counter);
    CreateDirectoryW(_path.c_str(), nullptr);
}

TempFolder::~TempFolder()
{
    removeTree(_path);
}

bool TempFolder::writeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string TempFolder::readFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A marker instead of an empty string, so a test can tell a file that can't be opened from an
    // empty one.
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::wstring TempFolder::finalFile(const std::wstring& name) const
{
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. Only the folder is opened, so name need
    // not exist yet.
    HANDLE folder = CreateFileW(_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = folder == INVALID_HANDLE_VALUE
        ? 0
        : GetFinalPathNameByHandleW(folder, buffer, MAX_PATH + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    // A length above MAX_PATH is the size the buffer would have needed, not a path; then, as on
    // failure, _path is used.
    std::wstring found = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : _path;
    // Cuts the four-character prefix: \\?\C:\Temp becomes C:\Temp.
    if (found.rfind(L"\\\\?\\", 0) == 0)
        found = found.substr(4);
    return found + L"\\" + name;
}

bool TempFolder::copyFile(const std::wstring& from, const std::wstring& to)
{
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool makeSymbolicLink(const std::wstring& link, const std::wstring& target)
{
    // No directory flag is passed, so this makes a file link.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace win32test
