#pragma once

#include "platform/windows/win32/SystemResult.h"
#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace win32 {

// A running process looked at by its id, and held open: while this object lives Windows gives
// the id to no other process (an id is reused only once every handle to its process is
// closed), so what was looked at is what a later step under the same id reaches.
class ProcessIdentity
{
public:
    // Which file a name reaches: the volume's serial number and the file's index on it, as
    // GetFileInformationByHandle gives them.
    struct FileId
    {
        std::uint64_t volumeSerial = 0;
        std::uint64_t fileIndex = 0;
    };

    // Opens the running process under the id and reads its executable's path, in the file
    // system's final form (finalPath), its creation time, the file it runs (imageFile), its
    // session and its user. Fails when no running process has the id or it cannot be looked
    // at; a part that cannot be read (another user's token) is left empty.
    static SystemResult open(std::uint32_t processId, ProcessIdentity& opened);

    const std::wstring& executable() const { return _executable; }
    // As GetProcessTimes gives it: 100-ns intervals since 1601-01-01, UTC.
    std::uint64_t creationTime() const { return _creationTime; }
    // The file at the path the system names the image by, that name itself not followed when
    // it is a link now: nothing when it cannot be opened or a link stands there.
    const std::optional<FileId>& imageFile() const { return _imageFile; }
    const std::optional<std::uint32_t>& session() const { return _session; }
    // The SID of the process token's user as text ("S-1-5-21-..."); empty when unread.
    const std::wstring& userSid() const { return _userSid; }

    // The session and user of this very process.
    static SystemResult ofThisProcess(std::uint32_t& session, std::wstring& userSid);

    // The path of an existing file or folder as the file system names it: each component in
    // its long form and its own case, symbolic links and junctions resolved, without the
    // "\\?\" prefix (a share as "\\server\share\...").
    static SystemResult finalPath(const std::wstring& path, std::wstring& resolved);
    // The file at path, a link there not followed: fails when a link (any reparse point)
    // stands at the name.
    static SystemResult fileIdOf(const std::wstring& path, FileId& id);

private:
    UniqueHandle _process;
    std::wstring _executable;
    std::uint64_t _creationTime = 0;
    std::optional<FileId> _imageFile;
    std::optional<std::uint32_t> _session;
    std::wstring _userSid;
};

} // namespace win32
