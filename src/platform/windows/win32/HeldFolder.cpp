#include "platform/windows/win32/HeldFolder.h"

#include "platform/windows/win32/PlainFile.h"

#include <algorithm>
#include <limits>
#include <vector>
#include <windows.h>
// after windows.h
#include <winternl.h>

namespace win32 {

namespace {
// A level may be read and written beside us, never renamed or removed.
constexpr DWORD heldLevelSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD levelAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// A name the system keeps for a device (CON, NUL, COM1, ...), also with an extension or with
// dots and spaces after it: acts relative to a held folder would make a plain file of that
// name, which ordinary programs then cannot open or delete, as a path opens the device. A name
// ending in a dot or a space is refused for the same reason (a path drops them).
bool isDeviceName(const std::wstring& name)
{
    static const wchar_t* const devices[] = {
        L"CON",  L"PRN",  L"AUX",  L"NUL",  L"CONIN$", L"CONOUT$", L"CLOCK$", L"COM0", L"COM1", L"COM2",
        L"COM3", L"COM4", L"COM5", L"COM6", L"COM7",   L"COM8",    L"COM9",   L"COM\u00B9", L"COM\u00B2", L"COM\u00B3",
        L"LPT0", L"LPT1", L"LPT2", L"LPT3", L"LPT4",   L"LPT5",    L"LPT6",   L"LPT7", L"LPT8", L"LPT9",
        L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        c = (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c;
    return std::find(std::begin(devices), std::end(devices), stem) != std::end(devices);
}

bool isOneName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos
        && name.back() != L'.' && name.back() != L' ' && !isDeviceName(name);
}

// The levels of a path that is opened by its Win32 path (the anchor, or what lies above a
// folder outside it): each must be one name as it is written, since that path's own rules would
// drop a trailing dot or space ("...", ". ") and take a device's name for the device
// ("nul.txt"). The drive, or a share's server and name, are not levels.
SystemResult checkLevelsOf(const std::wstring& path)
{
    std::wstring rest = path;
    std::size_t skipped = 0;
    if (rest.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        rest = rest.substr(8);
        skipped = 2;
    } else if (rest.rfind(L"\\\\?\\", 0) == 0) {
        rest = rest.substr(4);
    } else if (rest.rfind(L"\\\\", 0) == 0) {
        rest = rest.substr(2);
        skipped = 2;
    }
    if (skipped == 0 && rest.size() >= 2 && rest[1] == L':')
        rest = rest.substr(2);
    std::vector<std::wstring> levels = namesOf(rest);
    levels.erase(levels.begin(), levels.begin() + std::ptrdiff_t(std::min(skipped, levels.size())));
    for (const std::wstring& level : levels)
        if (!isOneName(level))
            return SystemResult::failure(L"Not a folder name: " + level + L" (in " + path + L")", ERROR_INVALID_NAME);
    return SystemResult::success();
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

// How each entry below a held level is opened: by its name inside the folder that handle
// holds, never by a path. The system looks the name up in that very folder, so a level made
// a link or a mount point after it was judged (setting one needs only FILE_WRITE_ATTRIBUTES,
// which no share mode governs) is not walked through.
struct Below
{
    DWORD access = 0;
    DWORD sharing = 0;
    DWORD disposition = FILE_OPEN;
    DWORD options = 0;
    void* security = nullptr; // the new entry's descriptor, with FILE_CREATE
};

constexpr NTSTATUS nameCollision = NTSTATUS(0xC0000035);
constexpr NTSTATUS deletePending = NTSTATUS(0xC0000056);
constexpr DWORD folderOptions = FILE_OPEN_FOR_BACKUP_INTENT;
constexpr DWORD fileOptions = FILE_NON_DIRECTORY_FILE;
constexpr std::size_t longestName = 32767;

UniqueHandle openBelow(HANDLE folder, const std::wstring& name, const Below& how)
{
    if (name.size() > longestName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return UniqueHandle();
    }
    UNICODE_STRING text = {};
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object = {};
    object.Length = sizeof(object);
    object.RootDirectory = folder;
    object.ObjectName = &text;
    object.Attributes = OBJ_CASE_INSENSITIVE;
    object.SecurityDescriptor = how.security;
    IO_STATUS_BLOCK status = {};
    HANDLE opened = nullptr;
    // As CreateFileW asks: every handle may be judged (its attributes read) and waited on.
    const DWORD options = how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
    const NTSTATUS result = NtCreateFile(&opened, how.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &object, &status, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, how.sharing, how.disposition, options, nullptr, 0);
    if (result < 0) {
        // As CreateFileW says it of a file that stands there already; a pending deletion is told
        // from a refusal of access (the system says both as ERROR_ACCESS_DENIED).
        SetLastError(result == nameCollision ? ERROR_FILE_EXISTS
                         : result == deletePending ? ERROR_DELETE_PENDING
                                                   : RtlNtStatusToDosError(result));
        return UniqueHandle();
    }
    return UniqueHandle(opened);
}

SystemResult setAttributes(HANDLE handle, DWORD attributes, const std::wstring& path)
{
    // Zero times leave them as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic)))
        return SystemResult::lastFailure(L"Cannot clear the read-only attribute of " + path);
    return SystemResult::success();
}

// Renames what entry holds to name inside folder, the name looked up in the folder that
// handle holds (never by a path, so a held level made a mount point is not walked through).
// The native call takes the folder's handle with a bare name; not every SDK declares it (nor
// its information class, passed as the number it is), so it is looked up at run time.
SystemResult renameWithin(HANDLE entry, HANDLE folder, const std::wstring& name, bool replacing,
                          const std::wstring& what)
{
    using SetInformationFile = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
    constexpr ULONG fileRenameInformation = 10;
    static const auto setInformation = reinterpret_cast<SetInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (!setInformation)
        return SystemResult::failure(what, ERROR_PROC_NOT_FOUND);
    if (name.size() > longestName)
        return SystemResult::failure(what, ERROR_FILENAME_EXCED_RANGE);
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replacing ? TRUE : FALSE;
    rename->RootDirectory = folder;
    rename->FileNameLength = DWORD(nameBytes);
    name.copy(rename->FileName, name.size());
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result = setInformation(entry, &status, rename, ULONG(buffer.size()), fileRenameInformation);
    if (result < 0)
        return SystemResult::failure(what, RtlNtStatusToDosError(result));
    return SystemResult::success();
}

// The nearest level of path that exists, for a folder outside the anchor whose missing levels
// are made below it one at a time. Nothing above the folder is the user's to judge there.
std::wstring nearestExisting(std::wstring level)
{
    while (GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES && isMissing(GetLastError())) {
        const std::size_t cut = level.find_last_of(L'\\');
        // Never up to a drive's root: a folder is not made right below it.
        if (cut == std::wstring::npos || cut <= 2)
            break;
        level = level.substr(0, cut);
    }
    return level;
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
        // Outside the anchor only the folder itself is the user's to judge; the levels that
        // are missing above it are made one at a time, each relative to the one held above.
        root = target.substr(0, cut);
        if (missing == Missing::create)
            root = nearestExisting(root);
        names = namesOf(target.substr(root.size()));
    }
    // The root is opened by its path: its levels are judged by their names first.
    if (SystemResult named = checkLevelsOf(root); !named.ok())
        return {nullptr, std::move(named), false, true};
    std::unique_ptr<HeldFolder> held(new HeldFolder());
    // Above the anchor nothing is the user's: the root is opened the ordinary way.
    UniqueHandle rootHandle(CreateFileW(root.c_str(), levelAccess,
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
    HANDLE parent = _levels.back().get();
    UniqueHandle level = openBelow(parent, name, {levelAccess, heldLevelSharing, FILE_OPEN, folderOptions});
    if (!level.isValid() && isMissing(GetLastError()) && missing == Missing::create) {
        level = openBelow(parent, name, {levelAccess, heldLevelSharing, FILE_CREATE, folderOptions | FILE_DIRECTORY_FILE});
        // Another start may make it at the same moment: what stands there is judged below.
        if (!level.isValid() && GetLastError() == ERROR_FILE_EXISTS)
            level = openBelow(parent, name, {levelAccess, heldLevelSharing, FILE_OPEN, folderOptions});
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
    const std::wstring expected = finalPathOf(name);
    if (SystemResult found = judgePlace(level.get(), path, expected); !found.ok())
        return found;
    _path = path;
    _finalPath = expected;
    _levels.push_back(std::move(level));
    return SystemResult::success();
}

SystemResult HeldFolder::judgePlace(void* opened, const std::wstring& path, const std::wstring& expected)
{
    const std::wstring found = PlainFile::finalPathOf(opened);
    if (!PlainFile::samePath(found, expected))
        return SystemResult::failure(L"Refusing to use " + path + L": the system finds it at "
                                         + (found.empty() ? std::wstring(L"no path it can tell") : found),
                                     PlainFile::refusalCode);
    return SystemResult::success();
}

HeldFolder::Entry HeldFolder::inspect(const std::wstring& name) const
{
    Entry entry;
    const std::wstring path = pathOf(name);
    if (!isOneName(name)) {
        entry.kind = Kind::other;
        entry.error = SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME).error;
        return entry;
    }
    const UniqueHandle file = openBelow(_levels.back().get(), name, {FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, folderOptions});
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file.isValid() || !GetFileInformationByHandle(file.get(), &info)) {
        const DWORD code = GetLastError();
        if (!isMissing(code)) {
            entry.kind = Kind::other;
            entry.error = SystemResult::failure(L"Cannot look at " + path, code).error;
        }
        return entry;
    }
    if (const SystemResult placed = judgePlace(file.get(), path, finalPathOf(name)); !placed.ok()) {
        entry.kind = Kind::other;
        entry.error = placed.error;
        return entry;
    }
    entry.kind = kindOf(info);
    entry.size = (std::int64_t(info.nFileSizeHigh) << 32) | std::int64_t(info.nFileSizeLow);
    entry.linkCount = std::int64_t(info.nNumberOfLinks);
    entry.volumeSerial = info.dwVolumeSerialNumber;
    entry.fileIndex = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return entry;
}

SystemResult HeldFolder::createFolder(const std::wstring& name) const
{
    return createFolder(name, FolderRights::inherited);
}

SystemResult HeldFolder::createFolder(const std::wstring& name, FolderRights rights) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a folder name: " + name, ERROR_INVALID_NAME);
    FolderSecurity::Descriptor descriptor = FolderSecurity::descriptorFor(rights);
    if (!descriptor.result.ok())
        return descriptor.result;
    // Its rights are given to the create itself: nothing can open it under looser ones first.
    const UniqueHandle folder = openBelow(_levels.back().get(), name,
                                          {levelAccess | DELETE, heldLevelSharing, FILE_CREATE,
                                           folderOptions | FILE_DIRECTORY_FILE, descriptor.get()});
    if (!folder.isValid()) {
        const DWORD code = GetLastError();
        // As CreateDirectoryW says it.
        return SystemResult::failure(L"Cannot create folder " + path, code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code);
    }
    SystemResult judged = judgePlace(folder.get(), path, finalPathOf(name));
    if (judged.ok())
        judged = FolderSecurity::judgeHandle(folder.get(), rights, FolderSecurity::Judged::folder, path);
    if (!judged.ok()) {
        PlainFile::deleteThrough(folder.get(), path);
        return judged;
    }
    return SystemResult::success();
}

SystemResult HeldFolder::checkRights(FolderRights rights) const
{
    return FolderSecurity::judgeHandle(_levels.back().get(), rights, FolderSecurity::Judged::folder, _path);
}

SystemResult HeldFolder::checkEntryRights(const std::wstring& name, FolderRights rights) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle entry = openBelow(_levels.back().get(), name,
                                         {READ_CONTROL | FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, folderOptions});
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (kindOf(info) == Kind::link)
        return SystemResult::failure(L"Refusing to use " + path + L": it is a link", PlainFile::refusalCode);
    if (SystemResult placed = judgePlace(entry.get(), path, finalPathOf(name)); !placed.ok())
        return placed;
    return FolderSecurity::judgeHandle(entry.get(), rights, FolderSecurity::Judged::entry, path);
}

SystemResult HeldFolder::remove(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    // FILE_WRITE_ATTRIBUTES for the read-only attribute, which no share mode governs either.
    const Below removing = {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, anySharing, FILE_OPEN, folderOptions};
    const UniqueHandle entry = openBelow(_levels.back().get(), name, removing);
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot remove " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (kindOf(info) == Kind::folder)
        return SystemResult::failure(L"Cannot remove " + path + L": it is a folder", ERROR_DIRECTORY);
    if (SystemResult placed = judgePlace(entry.get(), path, finalPathOf(name)); !placed.ok())
        return placed;
    // The system refuses to delete a read-only name; what stands in the client's own folder is
    // the client's to remove, so the attribute goes first, through the same handle.
    const bool readOnly = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    if (readOnly) {
        if (SystemResult cleared = setAttributes(entry.get(), info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY), path);
            !cleared.ok())
            return cleared;
    }
    SystemResult removed = PlainFile::deleteThrough(entry.get(), path);
    if (!removed.ok() && readOnly)
        setAttributes(entry.get(), info.dwFileAttributes, path);
    return removed;
}

SystemResult HeldFolder::removeFolder(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a folder name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle entry =
        openBelow(_levels.back().get(), name, {DELETE | FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, folderOptions});
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot remove the folder " + path);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(entry.get(), &info))
        return SystemResult::lastFailure(L"Cannot look at " + path);
    if (kindOf(info) != Kind::folder)
        return SystemResult::failure(L"Cannot remove the folder " + path + L": it is no folder", ERROR_DIRECTORY);
    if (SystemResult placed = judgePlace(entry.get(), path, finalPathOf(name)); !placed.ok())
        return placed;
    // A folder with anything in it refuses the delete (ERROR_DIR_NOT_EMPTY).
    return PlainFile::deleteThrough(entry.get(), path);
}

SystemResult HeldFolder::rename(const std::wstring& from, const std::wstring& to) const
{
    const std::wstring source = pathOf(from);
    if (!isOneName(from) || !isOneName(to))
        return SystemResult::failure(L"Cannot rename " + source + L": not a name", ERROR_INVALID_NAME);
    const UniqueHandle entry = openBelow(_levels.back().get(), from,
                                         {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, folderOptions});
    if (!entry.isValid())
        return SystemResult::lastFailure(L"Cannot rename " + source);
    // The entry itself is moved, whatever it is (a link is never followed), but only while it
    // is found where its name says; nothing at to is replaced.
    if (SystemResult placed = judgePlace(entry.get(), source, finalPathOf(from)); !placed.ok())
        return placed;
    return renameWithin(entry.get(), _levels.back().get(), to, false, L"Cannot rename " + source + L" to " + to);
}

SystemResult HeldFolder::writeNewFile(const std::wstring& name, const char* data, std::size_t size, NewFileOwner owner) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    // FILE_CREATE fails on anything at the name, a link included, so nothing is followed.
    const DWORD ownerAccess = owner == NewFileOwner::foldersOwner ? DWORD(WRITE_OWNER) : DWORD(0);
    const UniqueHandle file =
        openBelow(_levels.back().get(), name, {GENERIC_WRITE | DELETE | ownerAccess, 0, FILE_CREATE, fileOptions});
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot create " + path);
    const auto abandon = [&](SystemResult failed) {
        PlainFile::deleteThrough(file.get(), path);
        return failed;
    };
    if (owner == NewFileOwner::foldersOwner)
        if (SystemResult owned = FolderSecurity::giveOwnerOf(_levels.back().get(), file.get(), path); !owned.ok())
            return abandon(std::move(owned));
    if (SystemResult judged = PlainFile::check(file.get(), path, finalPathOf(name)); !judged.ok())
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
    const UniqueHandle file =
        openBelow(_levels.back().get(), from, {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN, fileOptions});
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot replace " + target);
    if (SystemResult judged = PlainFile::check(file.get(), source, finalPathOf(from)); !judged.ok())
        return judged;
    // The rename of the handle: the name at target (a link itself) is replaced, never followed.
    return renameWithin(file.get(), _levels.back().get(), to, true, L"Cannot replace " + target);
}

SystemResult HeldFolder::truncate(const std::wstring& name) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    const UniqueHandle file =
        openBelow(_levels.back().get(), name, {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, fileOptions});
    if (!file.isValid())
        return SystemResult::lastFailure(L"Cannot open " + path);
    if (SystemResult judged = PlainFile::check(file.get(), path, finalPathOf(name)); !judged.ok())
        return SystemResult::failure(L"Refusing to empty " + path + L": " + judged.error, judged.errorCode);
    if (!PlainFile::resize(file.get(), 0).ok())
        return SystemResult::lastFailure(L"Cannot empty " + path);
    return SystemResult::success();
}

HeldFolder::OpenedFile HeldFolder::openFile(const std::wstring& name, Removal removal) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name))
        return {UniqueHandle(), SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME)};
    HANDLE folder = _levels.back().get();
    const bool whileOpen = removal == Removal::whileOpen;
    // Nobody else may rename or delete the file while it is open here.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD access = GENERIC_READ | GENERIC_WRITE | (whileOpen ? DELETE : 0);
    // An existing name is opened as it stands (a folder there too, so that the judge below
    // says why); only a missing one is created, and only that one may be removed again.
    const Below existing = {access, sharing, FILE_OPEN, 0};
    UniqueHandle file = openBelow(folder, name, existing);
    if (!file.isValid() && isMissing(GetLastError())) {
        // Nobody else knows the new file yet, so it may share its deletion for a moment: the
        // handle that may delete it is exchanged below for one that lets no other handle delete
        // it (one removed while open keeps the right itself).
        const Below creating = {GENERIC_READ | GENERIC_WRITE | DELETE, sharing | FILE_SHARE_DELETE, FILE_CREATE, fileOptions};
        UniqueHandle created = openBelow(folder, name, creating);
        if (created.isValid()) {
            if (SystemResult judged = PlainFile::check(created.get(), path, finalPathOf(name)); !judged.ok()) {
                PlainFile::deleteThrough(created.get(), path);
                return {UniqueHandle(), std::move(judged)};
            }
            UniqueHandle sharingDeletion(
                ReOpenFile(created.get(), GENERIC_READ | GENERIC_WRITE, sharing | FILE_SHARE_DELETE, 0));
            created.reset();
            if (sharingDeletion.isValid())
                file = UniqueHandle(ReOpenFile(sharingDeletion.get(), access, sharing, 0));
            if (!file.isValid())
                return {UniqueHandle(), SystemResult::lastFailure(L"Cannot open " + path)};
            return {std::move(file), SystemResult::success()};
        }
        if (GetLastError() == ERROR_FILE_EXISTS)
            file = openBelow(folder, name, existing);
    }
    if (!file.isValid())
        return {UniqueHandle(), SystemResult::lastFailure(L"Cannot open " + path)};
    if (SystemResult judged = PlainFile::check(file.get(), path, finalPathOf(name)); !judged.ok())
        return {UniqueHandle(), std::move(judged)};
    return {std::move(file), SystemResult::success()};
}

HeldFolder::Contents HeldFolder::readFile(const std::wstring& name, std::int64_t maximumBytes) const
{
    Contents contents;
    const std::wstring path = pathOf(name);
    if (!isOneName(name)) {
        contents.result = SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
        contents.refused = true;
        return contents;
    }
    // The name itself (a link is opened, not followed), shared as any reader shares it; the
    // bytes come from this handle, never from the name again.
    const UniqueHandle file = openBelow(_levels.back().get(), name, {GENERIC_READ, anySharing, FILE_OPEN, 0});
    if (!file.isValid()) {
        const DWORD code = GetLastError();
        contents.missing = isMissing(code);
        contents.result = SystemResult::failure(L"Cannot open " + path, code);
        return contents;
    }
    // A pipe or a device could keep a read waiting for ever: judged before the first read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        contents.refused = true;
        contents.result = SystemResult::failure(path + L" is not a plain file (a pipe or a device)", PlainFile::refusalCode);
        return contents;
    }
    if (SystemResult judged = PlainFile::check(file.get(), path, finalPathOf(name)); !judged.ok()) {
        contents.refused = judged.errorCode == PlainFile::refusalCode;
        contents.result = std::move(judged);
        return contents;
    }
    const std::int64_t bound = std::clamp<std::int64_t>(maximumBytes, 0, std::numeric_limits<std::int64_t>::max() - 1);
    std::string bytes(std::size_t(std::min<std::int64_t>(bound + 1, 1 << 16)), '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (std::int64_t(filled) > bound)
                break;
            bytes.resize(std::size_t(std::min<std::int64_t>(bound + 1, std::int64_t(bytes.size()) * 2)));
        }
        DWORD got = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - filled, 1 << 24));
        if (!::ReadFile(file.get(), bytes.data() + filled, chunk, &got, nullptr)) {
            contents.result = SystemResult::lastFailure(L"Cannot read " + path);
            return contents;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (std::int64_t(filled) > bound) {
        contents.tooLarge = true;
        contents.result = SystemResult::failure(path + L" is larger than " + std::to_wstring(bound) + L" bytes",
                                                ERROR_FILE_TOO_LARGE);
        return contents;
    }
    bytes.resize(filled);
    contents.bytes = std::move(bytes);
    return contents;
}

bool HeldFolder::namesFile(const std::wstring& name, void* file) const
{
    if (!isOneName(name))
        return false;
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard)) || standard.DeletePending)
        return false;
    const UniqueHandle named = openBelow(_levels.back().get(), name, {FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, fileOptions});
    BY_HANDLE_FILE_INFORMATION held = {};
    BY_HANDLE_FILE_INFORMATION found = {};
    return named.isValid() && GetFileInformationByHandle(file, &held) && GetFileInformationByHandle(named.get(), &found)
        && held.dwVolumeSerialNumber == found.dwVolumeSerialNumber && held.nFileIndexHigh == found.nFileIndexHigh
        && held.nFileIndexLow == found.nFileIndexLow;
}

SystemResult HeldFolder::moveAside(const std::wstring& name, const std::wstring& leftover) const
{
    const std::wstring path = pathOf(name);
    if (!isOneName(name) || !isOneName(leftover))
        return SystemResult::failure(L"Not a file name: " + path, ERROR_INVALID_NAME);
    const std::wstring what = L"Cannot move " + path + L" aside";
    // The entry itself, whatever its kind: a link is opened and renamed, never what it names.
    const UniqueHandle entry =
        openBelow(_levels.back().get(), name, {DELETE | FILE_READ_ATTRIBUTES, anySharing, FILE_OPEN, folderOptions});
    if (!entry.isValid())
        return SystemResult::lastFailure(what);
    if (SystemResult placed = judgePlace(entry.get(), path, finalPathOf(name)); !placed.ok())
        return placed;
    // Nothing at leftover is replaced: the name is fresh, and anything found there stays.
    return renameWithin(entry.get(), _levels.back().get(), leftover, false, what);
}

} // namespace win32
