#include "platform/windows/win32/HeldFolder.h"

#include "platform/windows/win32/PlainFile.h"

#include <vector>
#include <windows.h>

namespace win32 {

namespace {
// A level may be read and written beside us, never renamed or removed.
constexpr DWORD heldLevelSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD nameItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

std::wstring normalised(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::vector<std::wstring> namesOf(const std::wstring& relative)
{
    std::vector<std::wstring> names;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = relative.find(L'\\', start);
        const std::wstring name = relative.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!name.empty())
            names.push_back(name);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return names;
}

bool isOneName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool isMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

HeldFolder::Kind kindOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return HeldFolder::Kind::link;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return HeldFolder::Kind::folder;
    return HeldFolder::Kind::file;
}

SystemResult deleteThrough(HANDLE handle, const std::wstring& path)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)))
        return SystemResult::lastFailure(L"Cannot remove " + path);
    return SystemResult::success();
}
} // namespace

HeldFolder::Opened HeldFolder::open(const std::wstring& anchor, const std::wstring& folder, Missing missing)
{
    const std::wstring top = normalised(anchor);
    const std::wstring target = normalised(folder);
    std::wstring root = target;
    std::vector<std::wstring> names;
    const bool below = !top.empty() && target.size() > top.size() && PlainFile::samePath(target.substr(0, top.size()), top)
        && target[top.size()] == L'\\';
    if (below || (!top.empty() && PlainFile::samePath(target, top))) {
        root = target.substr(0, top.size());
        names = namesOf(target.substr(top.size()));
    } else if (const std::size_t cut = target.find_last_of(L'\\'); cut != std::wstring::npos && cut > 2) {
        root = target.substr(0, cut);
        names = {target.substr(cut + 1)};
    }
    std::unique_ptr<HeldFolder> held(new HeldFolder());
    // Above the anchor nothing is the user's: the root is opened the ordinary way.
    UniqueHandle rootHandle(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        heldLevelSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!rootHandle.isValid()) {
        const DWORD code = GetLastError();
        return {nullptr, SystemResult::failure(L"Cannot open the folder " + root, code), isMissing(code)};
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(rootHandle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {nullptr, SystemResult::failure(root + L" is not a folder", ERROR_DIRECTORY)};
    held->_path = root;
    held->_finalPath = PlainFile::finalPathOf(rootHandle.get());
    if (held->_finalPath.empty())
        held->_finalPath = root;
    held->_levels.push_back(std::move(rootHandle));
    for (const std::wstring& name : names) {
        SystemResult entered = held->enter(name, missing);
        if (!entered.ok()) {
            const bool gone = isMissing(entered.errorCode);
            const bool refused = entered.errorCode == PlainFile::refusalCode;
            // As the system says of a file whose folder is missing.
            if (gone)
                entered.errorCode = ERROR_PATH_NOT_FOUND;
            return {nullptr, std::move(entered), gone, refused};
        }
    }
    return {std::move(held), SystemResult::success()};
}

SystemResult HeldFolder::enter(const std::wstring& name, Missing missing)
{
    if (!isOneName(name))
        return SystemResult::failure(L"Not a folder name: " + name, ERROR_INVALID_NAME);
    const std::wstring path = pathOf(name);
    const auto openLevel = [&] {
        return UniqueHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        heldLevelSharing, nullptr, OPEN_EXISTING, nameItself, nullptr));
    };
    UniqueHandle level = openLevel();
    if (!level.isValid() && isMissing(GetLastError()) && missing == Missing::create) {
        // Another start may make it at the same moment: what stands there is judged below.
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return SystemResult::lastFailure(L"Cannot create folder " + path);
        level = openLevel();
    }
    if (!level.isValid())
        return SystemResult::lastFailure(L"Cannot open the folder " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(level.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SystemResult::failure(L"Refusing to use " + path + L": it is a link", PlainFile::refusalCode);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemResult::failure(L"Cannot use " + path + L": it is not a folder", PlainFile::refusalCode);
    const std::wstring expected = _finalPath + L"\\" + name;
    const std::wstring found = PlainFile::finalPathOf(level.get());
    if (!PlainFile::samePath(found, expected))
        return SystemResult::failure(L"Refusing to use " + path + L": the system finds it at " + found,
                                     PlainFile::refusalCode);
    _path = path;
    _finalPath = expected;
    _levels.push_back(std::move(level));
    return SystemResult::success();
}

HeldFolder::Entry HeldFolder::inspect(const std::wstring& name) const
{
    Entry entry;
    const std::wstring path = pathOf(name);
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        nameItself, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.isValid() || !GetFileInformationByHandle(file.get(), &info)) {
        const DWORD code = GetLastError();
        if (!isMissing(code)) {
            entry.kind = Kind::other;
            entry.error = SystemResult::failure(L"Cannot look at " + path, code).error;
        }
        return entry;
    }
    entry.kind = kindOf(info);
    entry.size = (std::int64_t(info.nFileSizeHigh) << 32) | std::int64_t(info.nFileSizeLow);
    entry.linkCount = std::int64_t(info.nNumberOfLinks);
    return entry;
}

SystemResult HeldFolder::createFolder(const std::wstring& name) const
{
    if (!isOneName(name))
        return SystemResult::failure(L"Not a folder name: " + name, ERROR_INVALID_NAME);
    if (!CreateDirectoryW(pathOf(name).c_str(), nullptr))
        return SystemResult::lastFailure(L"Cannot create folder " + pathOf(name));
    return SystemResult::success();
}

SystemResult HeldFolder::remove(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         nameItself, nullptr));
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot remove " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (kindOf(info) == Kind::folder)
        return SystemResult::failure(L"Cannot remove " + path + L": it is a folder", ERROR_DIRECTORY);
    return deleteThrough(entry.get(), path);
}

SystemResult HeldFolder::removeFolder(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a folder name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         nameItself, nullptr));
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot remove the folder " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (kindOf(info) != Kind::folder)
        return SystemResult::failure(L"Cannot remove the folder " + path + L": it is no folder", ERROR_DIRECTORY);
    // A folder with anything in it refuses the delete (ERROR_DIR_NOT_EMPTY).
    return deleteThrough(entry.get(), path);
}

SystemResult HeldFolder::rename(const std::wstring& from, const std::wstring& to) const
{
    const std::wstring source = pathOf(from);
    const std::wstring target = pathOf(to);
    if (!isOneName(from) || !isOneName(to))
        return SystemResult::failure(L"Cannot rename " + source + L": not a name", ERROR_INVALID_NAME);
    const UniqueHandle entry(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, nameItself, nullptr));
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot rename " + source);
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    target.copy(rename->FileName, target.size());
    if (!SetFileInformationByHandle(entry.get(), FileRenameInfo, rename, DWORD(buffer.size())))
        return SystemResult::lastFailure(L"Cannot rename " + source + L" to " + to);
    return SystemResult::success();
}

SystemResult HeldFolder::writeNewFile(const std::wstring& name, const char* data, std::size_t size) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    // CREATE_NEW fails on anything at path, a link included, so nothing is followed.
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot create " + path);
    const auto abandon = [&](SystemResult failed) {
        deleteThrough(file.get(), path);
        return failed;
    };
    if (SystemResult judged = PlainFile::check(file.get(), path, _finalPath + L"\\" + name); !judged.ok())
        return abandon(std::move(judged));
    if (const SystemResult written = PlainFile::writeAll(file.get(), data, size); !written.ok())
        return abandon(SystemResult::failure(L"Cannot write " + path, written.errorCode));
    if (const SystemResult flushed = PlainFile::flush(file.get()); !flushed.ok())
        return abandon(SystemResult::failure(L"Cannot finish " + path, flushed.errorCode));
    return SystemResult::success();
}

SystemResult HeldFolder::replace(const std::wstring& from, const std::wstring& to) const
{
    const std::wstring source = pathOf(from);
    const std::wstring target = pathOf(to);
    if (!isOneName(from) || !isOneName(to))
        return SystemResult::failure(L"Cannot replace " + target + L": not a file name", ERROR_INVALID_NAME);
    const UniqueHandle file(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot replace " + target);
    if (SystemResult judged = PlainFile::check(file.get(), source, _finalPath + L"\\" + from); !judged.ok())
        return judged;
    // The rename of the handle: the name at target (a link itself) is replaced, never followed.
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(wchar_t), 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    target.copy(rename->FileName, target.size());
    if (!SetFileInformationByHandle(file.get(), FileRenameInfo, rename, DWORD(buffer.size())))
        return SystemResult::lastFailure(L"Cannot replace " + target);
    return SystemResult::success();
}

SystemResult HeldFolder::truncate(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    if (SystemResult judged = PlainFile::check(file.get(), path, _finalPath + L"\\" + name); !judged.ok())
        return SystemResult::failure(L"Refusing to empty " + path + L": " + judged.error, judged.errorCode);
    if (!PlainFile::resize(file.get(), 0).ok())
        return SystemResult::lastFailure(L"Cannot empty " + path);
    return SystemResult::success();
}

HeldFolder::OpenedFile HeldFolder::openFile(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return {UniqueHandle(), SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME)};
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid())
        return {UniqueHandle(), SystemResult::lastFailure(L"Cannot open " + path)};
    if (SystemResult judged = PlainFile::check(file.get(), path, _finalPath + L"\\" + name); !judged.ok())
        return {UniqueHandle(), std::move(judged)};
    return {std::move(file), SystemResult::success()};
}

} // namespace win32
