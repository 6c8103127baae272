#pragma once

#include "platform/windows/win32/SystemResult.h"

#include <cstdint>
#include <string>

namespace win32 {

// Starts a program as the signed-in user's own, never with the rights of the elevated client
// that starts it: the process is created with the desktop shell's process (the one that owns
// the shell window, explorer.exe) as its parent (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS), and so
// takes that process's token, job and session instead of the client's. Where no shell runs it
// is refused, never started with the client's rights instead. Nothing is waited for: the
// handles of the new process are closed at once.
class ShellParentStart
{
public:
    // commandLine: the program as its first word followed by the arguments (WindowsCommandLine);
    // program: the full path of the program, which the system starts without searching for it.
    // workingFolder may be empty (the parent's own is not taken: the system folder then).
    static SystemResult start(const std::wstring& program, const std::wstring& commandLine,
                              const std::wstring& workingFolder, std::uint32_t* processId = nullptr);

    // The same under the given parent instead of the shell's process.
    static SystemResult startUnder(std::uint32_t parentProcessId, const std::wstring& program,
                                   const std::wstring& commandLine, const std::wstring& workingFolder,
                                   std::uint32_t* processId = nullptr);

    // The id of the process that owns the desktop's shell window; 0 when there is none.
    static std::uint32_t shellProcessId();
};

} // namespace win32
