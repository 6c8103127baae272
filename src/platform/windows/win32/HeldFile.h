#pragma once

#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>
#include <memory>
#include <string>

namespace win32 {

// A file opened for reading that others may read and start but neither write, delete nor
// rename while it stays open: what was checked through it is what runs.
class HeldFile
{
public:
    struct Opened
    {
        std::unique_ptr<HeldFile> file; // null when refused
        std::wstring error;             // why it was refused
    };

    // Opens the name itself (a reparse point is not followed) and refuses a link, a folder, a
    // file with more than one name (a hard link) and one the system finds anywhere but at
    // expectedPath (its own full path of the file, which a link or junction on the way changes).
    static Opened open(const std::wstring& path, const std::wstring& expectedPath);

    // Reads on from the current position: the count read, 0 at the end, -1 on an error.
    std::int64_t read(char* data, std::int64_t maxSize);
    bool rewind();
    // True when path names the held file itself (the same file on the same volume), looked at
    // without following a link there.
    bool isAt(const std::wstring& path) const;

    const std::wstring& path() const { return _path; }
    // The open handle, for the system calls that read the held file (the signature check).
    void* nativeHandle() const { return _handle.get(); }

private:
    HeldFile(std::wstring path, UniqueHandle handle);

    std::wstring _path;
    UniqueHandle _handle;
};

} // namespace win32
