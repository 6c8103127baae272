#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace win32 {

// The file operations of the elevated client in folders the user can write: each looks at or
// changes the name itself and never follows a link there. Symbolic links, junctions and mount
// points all count as links.
class SafeFiles
{
public:
    enum class Kind { missing, file, folder, link, other };

    struct Entry
    {
        Kind kind = Kind::missing;
        std::int64_t size = 0;
        std::int64_t linkCount = 1; // names of the same file; above 1 for a hard link
        std::wstring error;         // why the path could not be looked at (kind is other then)
    };

    // What stands at path, without following a final link.
    static Entry inspect(const std::wstring& path);

    // Removes the link at path itself, never what it names.
    static SystemResult removeLink(const std::wstring& path);
    static SystemResult removeFile(const std::wstring& path);
    // Creates exactly one folder; fails when anything stands at path already.
    static SystemResult createFolder(const std::wstring& path);
    // Creates a new file (failing when anything stands at path, a link included), writes the
    // bytes and flushes them to disk; a file it could not finish is removed again.
    static SystemResult writeNewFile(const std::wstring& path, const char* data, std::size_t size);
    // Puts the file from over to in one step; what stood at to, a link included, is replaced
    // and not followed. A running program's file refuses.
    static SystemResult replace(const std::wstring& from, const std::wstring& to);
    // Empties the plain file at path in place; a link (the reparse point is opened, never what
    // it names), a hard-linked file or a folder refuses, judged on the opened handle.
    static SystemResult truncate(const std::wstring& path);
};

} // namespace win32
