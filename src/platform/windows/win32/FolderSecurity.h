#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <string>
#include <vector>

namespace win32 {

// Who may change a folder the client makes: as the folder above it lets (inherited), the
// current user and SYSTEM alone (ownerOnly), or only an elevated process while the user may
// list, read and traverse (elevatedOnly).
enum class FolderRights { inherited, ownerOnly, elevatedOnly };

// The security descriptors behind FolderRights: the one a folder is made with and the judge
// of one read back. A judged descriptor passes when its owner is one of the trusted (the
// current user too for ownerOnly; Administrators and SYSTEM always), it has a DACL, and no
// entry gives anyone else a right that changes the folder or what is in it: writing or
// appending data, adding files or folders, deleting, writing attributes, changing the rights
// or the owner, or the generic write and all rights. A folder's DACL must also be protected,
// so that nothing granted above it flows in; an entry inside may carry what it inherited
// from that folder, since its DACL holds every entry that applies to it.
class FolderSecurity
{
public:
    enum class Judged { folder, entry };

    struct Descriptor
    {
        std::vector<unsigned char> bytes; // self-relative; empty for inherited or on failure
        SystemResult result;
        void* get() { return bytes.empty() ? nullptr : bytes.data(); }
    };

    // The descriptor a new folder of rights is made with: its owner (Administrators for
    // elevatedOnly, the current user for ownerOnly) and a protected DACL whose entries are
    // inherited by every file and folder made inside.
    static Descriptor descriptorFor(FolderRights rights);

    // Judges a descriptor in memory (self-relative or absolute).
    static SystemResult judge(const void* descriptor, FolderRights rights, Judged judged, const std::wstring& path);
    // Reads the owner and DACL of handle (opened with READ_CONTROL) and judges them.
    static SystemResult judgeHandle(void* handle, FolderRights rights, Judged judged, const std::wstring& path);

    // Sets the owner of the folder (opened with READ_CONTROL) on the file (opened with
    // WRITE_OWNER): Administrators, for a file of an elevated-only folder, is a group an elevated
    // token may name as owner.
    static SystemResult giveOwnerOf(void* folder, void* file, const std::wstring& path);

    // The rights that change a folder or an entry in it; granted to anyone but the trusted,
    // they refuse.
    static const unsigned long changingRights;
};

} // namespace win32
