#pragma once

#include "platform/windows/win32/UniqueHandle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32test {

struct ChildResult
{
    bool started = false;
    std::uint32_t startError = 0;
    bool timedOut = false;
    std::uint32_t exitCode = 0;
    std::uint32_t processId = 0;
    std::string output; // standard output and standard error, as the child wrote them
};

// Starts commandLine as QProcess does on Windows (no application name: the system reads the
// program from the command line), collects its output and waits at most timeoutMs for its end;
// a child still running then is ended.
ChildResult runChild(const std::wstring& commandLine, std::uint32_t timeoutMs = 20000);

// Starts the test program in one of its roles (W32_CHILD_ROLE) and does not wait: the process
// handle, and its id when processId is given; invalid when it could not start.
win32::UniqueHandle startRole(const std::wstring& role, const std::vector<std::wstring>& arguments,
                              std::uint32_t* processId, std::uint32_t creationFlags = 0);

// The test program itself and the helpers built beside it.
std::wstring ownProgramPath();
std::wstring besideTheTests(const std::wstring& relativePath);

} // namespace win32test
