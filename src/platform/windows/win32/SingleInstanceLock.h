#pragma once

#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>
#include <string>

namespace win32 {

// The single-instance lock: the lock file is opened without being emptied (OPEN_ALWAYS), locked
// exclusively over its whole length without waiting, and only then rewritten with the holder's
// process id and a line feed. A second process therefore neither waits nor touches the id of
// the first holder. The lock lasts as long as this object (the process, in the client).
class SingleInstanceLock
{
public:
    enum class Outcome {
        acquired,
        cannotOpen,       // the file could not be opened: the client runs without a lock
        anotherInstance,  // locked by another process (or its id could not be written)
    };

    struct Attempt
    {
        Outcome outcome = Outcome::cannotOpen;
        std::uint32_t errorCode = 0;
    };

    SingleInstanceLock() = default;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The folder of path is held from anchor (the user's profile folder) down while the file is
    // opened and judged (HeldFolder); without an anchor only the folder itself is judged.
    Attempt acquire(const std::wstring& path, std::uint32_t processId, const std::wstring& anchor = {});
    bool isHeld() const { return _file.isValid(); }
    // Unlocks and closes the file; it stays with the last holder's id in it.
    void release() { _file.reset(); }

    static std::uint32_t currentProcessId();

private:
    UniqueHandle _file;
};

} // namespace win32
