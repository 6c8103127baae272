/*
 * Starts this test program again as a child under the debugger interface and checks that the line
 * the child writes arrives as a debug string. The parent passes the role and the line on the
 * command line, then pumps debug events until the child exits or a deadline passes. The child
 * stands still at each event until the parent continues it, so its memory is read before that.
 */
#include "platform/windows/win32/DebugOutput.h"
#include "platform/windows/win32/WindowsCommandLine.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

namespace {

int writeDebugLine(const std::vector<std::wstring>& arguments)
{
    win32::DebugOutput::write(arguments.at(0));
    return 0;
}
W32_CHILD_ROLE(writeDebugLine, writeDebugLine);

// The debug strings of a child, read as a debugger does (ANSI or UTF-16, whichever it sends).
std::vector<std::string> debugStringsOf(const std::wstring& commandLine)
{
    std::vector<std::string> strings;
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring writable = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    W32_VERIFY(CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                              nullptr, &startup, &process));
    // The deadline is looked at between waits of up to a second each, so a hanging child holds the
    // test for about 21 seconds at most.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    for (bool running = true; running && GetTickCount64() < deadline;) {
        DEBUG_EVENT event = {};
        // A wait that ran out brought no event, so there is nothing to continue.
        if (!WaitForDebugEvent(&event, 1000))
            continue;
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
            const std::size_t bytes = std::size_t(info.nDebugStringLength) * (info.fUnicode ? 2 : 1);
            std::string raw(bytes, '\0');
            SIZE_T got = 0;
            ReadProcessMemory(process.hProcess, info.lpDebugStringData, raw.data(), bytes, &got);
            // A failed or partial read leaves only the bytes that really came, possibly none.
            raw.resize(got);
            if (info.fUnicode)
                strings.push_back(win32test::utf8(std::wstring(reinterpret_cast<const wchar_t*>(raw.data()),
                                                               raw.size() / 2)));
            else
                strings.push_back(raw);
            // The reported length can include the terminating NUL, which would make the exact
            // comparison in the test fail.
            if (!strings.back().empty() && strings.back().back() == '\0')
                strings.back().pop_back();
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The system raises a breakpoint when a debugged process starts, and that one is
            // swallowed. Other exceptions go back to the child's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                continuation = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handle that comes with this event and has to close it.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            running = false;
            break;
        }
        // The exit event is continued too, as the loop condition is only tested afterwards;
        // without that the child could not finish exiting.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    // These two matter when the deadline ended the loop: the child is let go and then ended, so it
    // does not outlive the test.
    DebugActiveProcessStop(process.dwProcessId);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return strings;
}

} // namespace

W32_TEST(DebugOutputTest, aLineReachesTheDebuggerWithItsLineFeed)
{
    const std::optional<std::wstring> line = win32::WindowsCommandLine::build(
        win32test::ownProgramPath(), {L"--role", L"writeDebugLine", L"[Quorvia] developer line 42"});
    const std::vector<std::string> strings = debugStringsOf(*line);
    // Other debug strings may come from the same process, so one exact match is enough. The
    // argument had no line feed, so the one expected here was added on the way.
    bool found = false;
    for (const std::string& text : strings)
        found = found || text == "[Quorvia] developer line 42\n";
    W32_VERIFY2(found, std::to_string(strings.size()) + " debug strings, none of them the line");
}
