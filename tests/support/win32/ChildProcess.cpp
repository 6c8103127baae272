/*
 * Starts processes for the tests in two ways. One runs a whole command line, gathers what it
 * prints through a pipe and waits a bounded time for it; the other starts the test program again
 * in a role and hands its process handle back at once. While the first waits, a second thread
 * empties the pipe, so a child that prints much can't block on a full one.
 */
#include "support/win32/ChildProcess.h"

#include "platform/windows/win32/WindowsCommandLine.h"

#include <optional>
#include <windows.h>

namespace win32test {

namespace {

struct Pipe
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

DWORD WINAPI drain(void* parameter)
{
    auto* context = static_cast<std::pair<HANDLE, std::string*>*>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(context->first, buffer, sizeof buffer, &got, nullptr) && got > 0)
        context->second->append(buffer, got);
    return 0;
}

} // namespace

ChildResult runChild(const std::wstring& commandLine, std::uint32_t timeoutMs)
{
    ChildResult result;
    // Makes both pipe ends inheritable; the read end is then taken out again, so the child holds
    // the write end only.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Pipe pipe;
    if (!CreatePipe(&pipe.read, &pipe.write, &inheritable, 0)) {
        result.startError = GetLastError();
        return result;
    }
    SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = pipe.write;
    startup.hStdError = pipe.write;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy.
    std::wstring writable = commandLine;
    result.started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                    nullptr, &startup, &process)
        != 0;
    // Read before the CloseHandle calls, which could replace the error code.
    if (!result.started)
        result.startError = GetLastError();
    // The reader sees the end of the output only once every write end is closed, this process's
    // own included.
    CloseHandle(pipe.write);
    if (!result.started) {
        CloseHandle(pipe.read);
        return result;
    }
    result.processId = process.dwProcessId;

    // The thread works on this pair and on result.output in place, not on copies.
    std::pair<HANDLE, std::string*> context{pipe.read, &result.output};
    HANDLE reader = CreateThread(nullptr, 0, drain, &context, 0, nullptr);
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone; without this wait the exit code
        // could still read as STILL_ACTIVE.
        WaitForSingleObject(process.hProcess, 5000);
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    result.exitCode = exitCode;
    // A grandchild that inherited the pipe could keep it open: the reader gets a bound too.
    if (reader && WaitForSingleObject(reader, 5000) != WAIT_OBJECT_0) {
        // Makes the blocked ReadFile fail, which ends the loop in drain.
        CancelSynchronousIo(reader);
        WaitForSingleObject(reader, 1000);
    }
    if (reader)
        CloseHandle(reader);
    CloseHandle(pipe.read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

win32::UniqueHandle startRole(const std::wstring& role, const std::vector<std::wstring>& arguments,
                              std::uint32_t* processId, std::uint32_t creationFlags)
{
    std::vector<std::wstring> all{L"--role", role};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::optional<std::wstring> line = win32::WindowsCommandLine::build(ownProgramPath(), all);
    if (!line)
        return {};
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr, &startup,
                        &started))
        return {};
    CloseHandle(started.hThread);
    // The thread handle is closed already; the process handle passes to the caller, who owns it.
    if (processId)
        *processId = started.dwProcessId;
    return win32::UniqueHandle(started.hProcess);
}

std::wstring ownProgramPath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(length);
    return path;
}

std::wstring besideTheTests(const std::wstring& relativePath)
{
    const std::wstring program = ownProgramPath();
    // For C:\t\tests.exe the last backslash is at 4, so the first 5 characters, C:\t\, stay and
    // relativePath follows them.
    return program.substr(0, program.find_last_of(L'\\') + 1) + relativePath;
}

} // namespace win32test
