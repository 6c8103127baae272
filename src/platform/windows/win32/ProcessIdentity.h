#pragma once

#include "platform/windows/win32/SystemResult.h"
#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>
#include <string>

namespace win32 {

// A running process looked at by its id, and held open: while this object lives Windows gives
// the id to no other process (an id is reused only once every handle to its process is
// closed), so what was looked at is what a later step under the same id reaches.
class ProcessIdentity
{
public:
    // Opens the running process under the id and reads its executable's path, in the file
    // system's final form (finalPath), and its creation time. Fails when no running process
    // has the id or it cannot be looked at.
    static SystemResult open(std::uint32_t processId, ProcessIdentity& opened);

    const std::wstring& executable() const { return _executable; }
    // As GetProcessTimes gives it: 100-ns intervals since 1601-01-01, UTC.
    std::uint64_t creationTime() const { return _creationTime; }

    // The path of an existing file or folder as the file system names it: each component in
    // its long form and its own case, symbolic links and junctions resolved, without the
    // "\\?\" prefix (a share as "\\server\share\...").
    static SystemResult finalPath(const std::wstring& path, std::wstring& resolved);

private:
    UniqueHandle _process;
    std::wstring _executable;
    std::uint64_t _creationTime = 0;
};

} // namespace win32
