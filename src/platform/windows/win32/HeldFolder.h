#pragma once

#include "platform/windows/win32/FolderSecurity.h"
#include "platform/windows/win32/SystemResult.h"
#include "platform/windows/win32/UniqueHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win32 {

// A folder of the user's held open from an anchor (the user's profile folder) down, and the
// file acts of the elevated client inside it. Every level is opened once by its own name
// (FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, never what a link names),
// judged from that handle (a real folder, found by the system where its name says) and held
// without FILE_SHARE_DELETE, so that none can be renamed, removed or replaced by a link until
// the object goes. Each level below the first and every entry the acts name is opened by its
// name relative to the handle of the level above (NtCreateFile with a root folder), so a held
// level made a mount point meanwhile is not walked through; and what was opened is still
// judged by the system's own full path of it, which must be the held level's plus the name.
// A rename gives the new name the same way, relative to the held level's handle.
// The acts name one entry of the deepest level and decide on the handle they opened.
class HeldFolder
{
public:
    enum class Kind { missing, file, folder, link, other };
    enum class Missing { refuse, create };

    struct Entry
    {
        Kind kind = Kind::missing;
        std::int64_t size = 0;
        std::int64_t linkCount = 1; // names of the same file; above 1 for a hard link
        // Which file it is (a link's own, never its target's), as GetFileInformationByHandle says.
        std::uint64_t volumeSerial = 0;
        std::uint64_t fileIndex = 0;
        std::wstring error;         // why it could not be looked at (kind is other then)
    };

    struct Opened
    {
        std::unique_ptr<HeldFolder> folder; // null when refused or missing
        SystemResult result;
        bool missing = false; // a level is missing (only with Missing::refuse)
        bool refused = false; // a level is a link or no folder (PlainFile::refusalCode)
    };

    struct OpenedFile
    {
        UniqueHandle handle; // invalid when refused
        SystemResult result;
    };

    struct Contents
    {
        std::string bytes; // empty unless result is ok
        SystemResult result;
        bool missing = false;  // nothing stands at the name
        bool refused = false;  // a link, a folder, a hard link, no file on a disk, or found elsewhere
        bool tooLarge = false; // more than the bound allows
    };

    // How a file that openFile opens is removed again.
    enum class Removal {
        // After its handle closes, by remove(): the handle shares no deletion, so nobody can
        // rename or delete the file while the client has it open.
        byName,
        // While its handle is open, through that handle (PlainFile::deleteThrough): a lock
        // file. The handle has DELETE access and shares deletion with no other handle, so
        // nobody can rename or delete the held lock file, and a second open of it fails with
        // PlainFile::sharingViolationCode while it is held (the lock is in use).
        whileOpen,
    };

    // Opens anchor by its path (nothing above it is the user's to judge) and every level of
    // folder below it; a folder outside anchor is held alone. Missing levels are created one
    // at a time with Missing::create, each relative to the level held above it; outside anchor
    // they are made below the nearest level of folder that exists.
    static Opened open(const std::wstring& anchor, const std::wstring& folder, Missing missing);

    // One level further down: name is one entry of the deepest level.
    SystemResult enter(const std::wstring& name, Missing missing);

    const std::wstring& path() const { return _path; }
    std::wstring pathOf(const std::wstring& name) const { return _path + L"\\" + name; }
    // The deepest level's handle, for tests and system calls that take a folder.
    void* nativeHandle() const { return _levels.back().get(); }

    // What stands at name; found anywhere but in this folder (kind other, with the error).
    Entry inspect(const std::wstring& name) const;
    // Creates exactly one folder; fails when anything stands there already. One that the
    // system finds elsewhere is removed again and refused.
    SystemResult createFolder(const std::wstring& name) const;
    // The same, made with rights (FolderSecurity::descriptorFor) given to the create itself
    // and read back from the new folder's handle; one that does not have them is removed again
    // and refused.
    SystemResult createFolder(const std::wstring& name, FolderRights rights) const;
    // Whether the deepest level still has rights, judged from its handle.
    SystemResult checkRights(FolderRights rights) const;
    // The same for one entry of the deepest level, opened without following a link.
    SystemResult checkEntryRights(const std::wstring& name, FolderRights rights) const;
    // Removes the name itself through a handle of it: a link (never what it names) or a file's
    // name, read-only or not (the attribute is cleared through the same handle); a real folder
    // refuses.
    SystemResult remove(const std::wstring& name) const;
    // Removes an empty folder of one name through a handle of it; a link there (never what
    // it names), a file or a folder with anything in it refuses.
    SystemResult removeFolder(const std::wstring& name) const;
    // Gives the entry from (a file, a folder, or a link itself) the name to through a handle
    // of it; fails when anything stands at to.
    SystemResult rename(const std::wstring& from, const std::wstring& to) const;
    // Who owns a new file: the token's default owner, or the held folder's owner, set on the
    // new file's handle before anything is written (a policy that makes the creator the owner
    // must not give a file of an elevated-only folder to the user).
    enum class NewFileOwner { systemDefault, foldersOwner };
    // A new file (failing when anything stands there, a link included), written and flushed;
    // one it could not finish is deleted again through its handle.
    SystemResult writeNewFile(const std::wstring& name, const char* data, std::size_t size,
                              NewFileOwner owner = NewFileOwner::systemDefault) const;
    // Moves the plain file from over to, both names of this folder, in one step: what stood
    // at to, a link included, is replaced and not followed. A running program's file refuses.
    SystemResult replace(const std::wstring& from, const std::wstring& to) const;
    // Empties a plain file of one name in place.
    SystemResult truncate(const std::wstring& name) const;
    // Opens a plain file of one name for reading and writing (others may read and write it
    // too), created when missing and never emptied, judged before anything is written; a file
    // it created and then refused is removed again through its handle.
    OpenedFile openFile(const std::wstring& name, Removal removal = Removal::byName) const;
    // Opens the name itself for reading (a link is not followed), judges from the handle that
    // it is a plain file of one name on a disk, found where the name says (a pipe or a device,
    // which a read could wait on, is refused before any byte is read), and reads up to
    // maximumBytes from that same handle; more than that is tooLarge, not a part.
    Contents readFile(const std::wstring& name, std::int64_t maximumBytes) const;
    // Whether name in this folder stands for the very file that handle holds (the same file of
    // the same volume, a link at the name not followed) and that file is not being deleted: a
    // lock taken on a handle counts only while its name still leads to it.
    bool namesFile(const std::wstring& name, void* file) const;
    // Renames the entry at name itself, whatever its kind (a file, a folder, a link, never
    // what a link names), to leftover in this same folder, through a handle of it; fails when
    // anything stands at leftover.
    SystemResult moveAside(const std::wstring& name, const std::wstring& leftover) const;

private:
    HeldFolder() = default;
    // Refuses what was opened unless the system's own full path of it is expected.
    static SystemResult judgePlace(void* opened, const std::wstring& path, const std::wstring& expected);
    std::wstring finalPathOf(const std::wstring& name) const { return _finalPath + L"\\" + name; }

    std::wstring _path;      // as the caller names it
    std::wstring _finalPath; // as the system finds it, to which each name below is added
    std::vector<UniqueHandle> _levels;
};

} // namespace win32
